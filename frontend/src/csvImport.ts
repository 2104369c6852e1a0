// Reading a CSV file of entries for an import, in the export's own format (see csv.ts): a first
// line naming the columns, of which `date` (YYYY-MM-DD) and `value` are read and the others
// (`counter`, `created_at`, `entry_id`) ignored. Every row is checked before anything is sent,
// and each problem names the line of the file it is on.
import { ApiError } from './api';
import { dayProblem } from './days';
import { explain } from './messages';
import { parseAmount } from './format';

// The rows to import, kept as three parallel lists: a file of years of history has millions.
export interface ImportRows {
  // The line of the file on which each row starts (a quoted field may span lines).
  lines: number[];
  dates: string[];
  values: number[];
}

export interface ImportSummary {
  count: number;
  sum: number;
  first: string;
  last: string;
  // The first rows, as the file has them.
  sample: { line: number; date: string; value: number }[];
  // The names in a `counter` column, if the file has one (at most a few).
  counters: string[];
}

export type ParsedImport =
  | { ok: true; rows: ImportRows; summary: ImportSummary }
  | { ok: false; problems: string[]; badRows: number };

// How many problems are listed; the rest are counted.
export const SHOWN_PROBLEMS = 5;
const SAMPLE_ROWS = 5;
const LISTED_COUNTERS = 3;

// One record of RFC 4180 text (fields, with CRLF, LF or CR line ends; a leading byte-order mark
// is skipped), and the line it starts on. Returns a problem for malformed text, or null.
function readRecords(text: string, onRecord: (fields: string[], line: number) => void): string | null {
  const n = text.length;
  let i = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  let line = 1;
  while (i < n) {
    const start = line;
    const fields: string[] = [];
    for (;;) {
      if (text.charCodeAt(i) === 34 /* " */) {
        let field = '';
        let from = ++i;
        for (;;) {
          const quote = text.indexOf('"', i);
          if (quote < 0) return `Line ${start}: a quoted field is not closed.`;
          if (text.charCodeAt(quote + 1) === 34) {
            field += text.slice(from, quote + 1);
            i = from = quote + 2;
            continue;
          }
          field += text.slice(from, quote);
          i = quote + 1;
          break;
        }
        line += lineBreaks(field);
        fields.push(field);
        const next = text.charCodeAt(i);
        if (i < n && next !== 44 && next !== 13 && next !== 10) {
          return `Line ${line}: a quoted field is followed by more text; write a quote inside a field as two quotes.`;
        }
      } else {
        let end = i;
        while (end < n) {
          const c = text.charCodeAt(end);
          if (c === 44 || c === 13 || c === 10) break;
          end++;
        }
        fields.push(text.slice(i, end));
        i = end;
      }
      if (text.charCodeAt(i) === 44 /* , */) {
        i++;
        continue;
      }
      if (text.charCodeAt(i) === 13) i++;
      if (text.charCodeAt(i) === 10) i++;
      line++;
      break;
    }
    onRecord(fields, start);
  }
  return null;
}

// The line breaks within a field's text, each of CRLF, LF and CR counted once.
function lineBreaks(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10)) count++;
  }
  return count;
}

const shown = (text: string) => JSON.stringify(text.length > 40 ? text.slice(0, 40) + '…' : text);

// The entries of a CSV file, or what is wrong with it. `today` is the account's today: no entry
// may be dated after it.
export function parseEntriesCsv(text: string, today: string): ParsedImport {
  const problems: string[] = [];
  let badRows = 0;
  const problem = (message: string) => {
    badRows++;
    if (problems.length < SHOWN_PROBLEMS) problems.push(message);
  };
  const rows: ImportRows = { lines: [], dates: [], values: [] };
  let header: string[] | null = null;
  let headerProblem: string | null = null;
  let dateColumn = -1;
  let valueColumn = -1;
  let counterColumn = -1;
  const counters = new Set<string>();

  const malformed = readRecords(text, (fields, line) => {
    if (headerProblem) return;
    if (fields.length === 1 && fields[0].trim() === '') return;
    if (!header) {
      header = fields.map((name) => name.trim().toLowerCase());
      dateColumn = header.indexOf('date');
      valueColumn = header.indexOf('value');
      counterColumn = header.indexOf('counter');
      const missing = [dateColumn < 0 ? 'date' : '', valueColumn < 0 ? 'value' : ''].filter(Boolean);
      if (missing.length) {
        headerProblem =
          `Line ${line} must name the columns, among them date and value (as an export writes them); ` +
          `it has no ${missing.map((m) => `“${m}”`).join(' and no ')} column.`;
      }
      return;
    }
    if (fields.length !== header.length) {
      problem(`Line ${line}: ${fields.length} fields, where the first line names ${header.length}.`);
      return;
    }
    const date = fields[dateColumn].trim();
    const value = parseAmount(fields[valueColumn]);
    const dateIssue = dayProblem(date, today);
    if (dateIssue) {
      problem(`Line ${line}: the date ${shown(date)} ${dateIssue}.`);
      return;
    }
    if (value === null) {
      problem(
        `Line ${line}: the value ${shown(fields[valueColumn])} is not a whole number other than 0 ` +
          `(from -2147483648 to 2147483647).`,
      );
      return;
    }
    rows.lines.push(line);
    rows.dates.push(date);
    rows.values.push(value);
    if (counterColumn >= 0 && counters.size < LISTED_COUNTERS) counters.add(fields[counterColumn]);
  });

  if (malformed) return { ok: false, problems: [...problems.slice(0, SHOWN_PROBLEMS - 1), malformed], badRows: badRows + 1 };
  if (headerProblem) return { ok: false, problems: [headerProblem], badRows: 1 };
  if (badRows) return { ok: false, problems, badRows };
  if (!header) return { ok: false, problems: ['The file is empty.'], badRows: 0 };
  if (rows.lines.length === 0) return { ok: false, problems: ['The file has no entries below its first line.'], badRows: 0 };

  let sum = 0;
  let first = rows.dates[0];
  let last = first;
  for (let i = 0; i < rows.lines.length; i++) {
    sum += rows.values[i];
    const date = rows.dates[i];
    if (date < first) first = date;
    if (date > last) last = date;
  }
  const sample = [];
  for (let i = 0; i < Math.min(SAMPLE_ROWS, rows.lines.length); i++) {
    sample.push({ line: rows.lines[i], date: rows.dates[i], value: rows.values[i] });
  }
  return { ok: true, rows, summary: { count: rows.lines.length, sum, first, last, sample, counters: [...counters] } };
}

// The service takes at most this many entries per request.
export const BATCH_SIZE = 10_000;

export interface EntryImporter {
  // With a key, a batch sent again (its answer lost) is answered as the first time and stored once.
  importEntries(counterId: number, entries: { value: number; date: string }[], key?: string): Promise<unknown>;
}

export type ImportOutcome =
  // `imported` rows from the start were stored (all of them when done).
  | { state: 'done'; imported: number }
  | { state: 'stopped'; imported: number }
  // `kind` is the ApiError's (see api.ts): 'network' when no answer came.
  | { state: 'failed'; imported: number; message: string; kind: string };

// The service's refusal of a batch as it was sent (`serviceText`), with an entry's index in the
// batch ("entries[17]: …") turned into the line of the file it came from and the rest in plain
// words; any other refusal reads `shown`.
export function refusalText(serviceText: string, rows: ImportRows, batchStart: number, shown = serviceText): string {
  const match = /^entries\[(\d+)\]:\s*([\s\S]*)$/.exec(serviceText);
  const line = match ? rows.lines[batchStart + Number(match[1])] : undefined;
  if (!match || line === undefined) return shown;
  const words = explain(match[2]).text;
  return `Line ${line}: ${words.charAt(0).toLowerCase() + words.slice(1)}`;
}

// Sends rows[from…] in batches, one after another, each all or nothing at the service. After
// each batch `progress` hears how many rows are stored; `stop` is asked before each next batch.
// `keyOf` names the batch that starts at a row, the same name each time that batch is sent.
export async function sendInBatches(
  api: EntryImporter,
  counterId: number,
  rows: ImportRows,
  from: number,
  progress: (imported: number) => void,
  stop: () => boolean,
  keyOf?: (start: number) => string,
): Promise<ImportOutcome> {
  const total = rows.lines.length;
  let imported = from;
  while (imported < total) {
    if (stop()) return { state: 'stopped', imported };
    const end = Math.min(total, imported + BATCH_SIZE);
    const entries = [];
    for (let i = imported; i < end; i++) entries.push({ value: rows.values[i], date: rows.dates[i] });
    try {
      await api.importEntries(counterId, entries, keyOf?.(imported));
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      const serviceText = e instanceof ApiError && e.serviceText ? e.serviceText : message;
      const kind = (e as { kind?: unknown } | null)?.kind;
      return {
        state: 'failed',
        imported,
        message: refusalText(serviceText, rows, imported, message),
        kind: typeof kind === 'string' ? kind : 'http',
      };
    }
    imported = end;
    progress(imported);
  }
  return { state: 'done', imported };
}
