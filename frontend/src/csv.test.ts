import { describe, expect, it } from 'vitest';
import { csvField, csvFileName, entriesCsv } from './csv';

describe('csvField', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['carriage\rreturn', '"carriage\rreturn"'],
    ['<b>&amp;</b> ☕', '<b>&amp;</b> ☕'],
    [-12, '-12'],
  ])('%j is written %j', (value, expected) => {
    expect(csvField(value)).toBe(expected);
  });
});

describe('entriesCsv', () => {
  const entries = [
    { id: 7, value: 5, date: '2025-02-05T00:00:00Z', created_at: '2025-02-05T09:30:00.123456Z' },
    { id: 3, value: -1, date: '2025-02-01T00:00:00Z', created_at: '2025-02-01T10:00:00Z' },
  ];

  it('writes a header and one CRLF-ended row per entry, the name quoted as needed', () => {
    expect(entriesCsv('Coffee, "strong"\nmorning', entries)).toBe(
      'counter,date,value,created_at,entry_id\r\n' +
        '"Coffee, ""strong""\nmorning",2025-02-05,5,2025-02-05T09:30:00.123456Z,7\r\n' +
        '"Coffee, ""strong""\nmorning",2025-02-01,-1,2025-02-01T10:00:00Z,3\r\n',
    );
  });

  it('writes only the header for a range without entries', () => {
    expect(entriesCsv('x', [])).toBe('counter,date,value,created_at,entry_id\r\n');
  });

  it('reads back into the same fields with a quote-aware split', () => {
    const name = 'a,"b"\r\nc';
    const text = entriesCsv(name, entries.slice(0, 1));
    const row = text.slice(text.indexOf('\r\n') + 2, -2);
    // A minimal RFC 4180 reader for one record.
    const fields: string[] = [];
    let field = '';
    let quoted = false;
    for (let i = 0; i < row.length; i++) {
      const ch = row[i];
      if (quoted) {
        if (ch === '"' && row[i + 1] === '"') {
          field += '"';
          i++;
        } else if (ch === '"') quoted = false;
        else field += ch;
      } else if (ch === '"') quoted = true;
      else if (ch === ',') {
        fields.push(field);
        field = '';
      } else field += ch;
    }
    fields.push(field);
    expect(fields).toEqual([name, '2025-02-05', '5', '2025-02-05T09:30:00.123456Z', '7']);
  });
});

describe('csvFileName', () => {
  it.each([
    ['Coffee cups', 'Coffee-cups_2025-01-01_2025-01-31.csv'],
    ['../../etc/passwd', 'etc-passwd_2025-01-01_2025-01-31.csv'],
    ['☕☕', 'counter_2025-01-01_2025-01-31.csv'],
    ['Café', 'Cafe_2025-01-01_2025-01-31.csv'],
  ])('%j gives %j', (name, expected) => {
    expect(csvFileName(name, '2025-01-01', '2025-01-31')).toBe(expected);
  });
});
