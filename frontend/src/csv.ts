// Entries as CSV text (RFC 4180: CRLF line ends, fields quoted when they hold a quote, a comma or
// a line break, quotes doubled).

import type { CounterEntry } from './types';

export type CsvEntry = Pick<CounterEntry, 'id' | 'value' | 'date' | 'created_at'>;

export function csvField(value: string | number): string {
  const text = String(value);
  return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

export function entriesCsv(counterName: string, entries: ReadonlyArray<CsvEntry>): string {
  const lines = [['counter', 'date', 'value', 'created_at', 'entry_id'].join(',')];
  for (const entry of entries) {
    lines.push(
      [counterName, entry.date.slice(0, 10), entry.value, entry.created_at, entry.id]
        .map(csvField)
        .join(','),
    );
  }
  return lines.join('\r\n') + '\r\n';
}

// A file name made of the counter's name, safe on every file system.
export function csvFileName(counterName: string, from: string, to: string): string {
  const base = counterName.normalize('NFKD').replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '');
  return `${(base || 'counter').slice(0, 40)}_${from}_${to}.csv`;
}
