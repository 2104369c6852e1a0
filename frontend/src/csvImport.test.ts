import { describe, expect, it } from 'vitest';
import { entriesCsv } from './csv';
import {
  BATCH_SIZE,
  parseEntriesCsv,
  refusalText,
  sendInBatches,
  SHOWN_PROBLEMS,
  type EntryImporter,
  type ImportRows,
} from './csvImport';
import { ApiError, OFFLINE_TEXT } from './api';

const TODAY = '2027-01-03';

function rowsOf(text: string) {
  const parsed = parseEntriesCsv(text, TODAY);
  if (!parsed.ok) throw new Error(parsed.problems.join('\n'));
  return parsed;
}

function problemsOf(text: string) {
  const parsed = parseEntriesCsv(text, TODAY);
  if (parsed.ok) throw new Error('the file was taken');
  return parsed;
}

describe('parseEntriesCsv', () => {
  it('reads back what the export writes, names with quotes, commas and line breaks included', () => {
    const name = 'Coffee, "strong"\r\nmorning';
    const text = entriesCsv(name, [
      { id: 7, value: 5, date: '2027-01-02T00:00:00Z', created_at: '2027-01-02T09:30:00.123456Z' },
      { id: 3, value: -1, date: '2026-12-30T00:00:00Z', created_at: '2026-12-30T10:00:00Z' },
      { id: 2, value: 2147483647, date: '1900-01-01T00:00:00Z', created_at: '2026-12-30T10:00:00Z' },
    ]);
    const { rows, summary } = rowsOf(text);
    expect(rows).toEqual({
      // Each row's name spans two lines of the file.
      lines: [2, 4, 6],
      dates: ['2027-01-02', '2026-12-30', '1900-01-01'],
      values: [5, -1, 2147483647],
    });
    expect(summary).toEqual({
      count: 3,
      sum: 2147483651,
      first: '1900-01-01',
      last: '2027-01-02',
      sample: [
        { line: 2, date: '2027-01-02', value: 5 },
        { line: 4, date: '2026-12-30', value: -1 },
        { line: 6, date: '1900-01-01', value: 2147483647 },
      ],
      counters: [name],
    });
  });

  it.each([
    ['LF line ends, no final one', 'date,value\n2027-01-01,3\n2027-01-02,4'],
    ['CR line ends', 'date,value\r2027-01-01,3\r2027-01-02,4\r'],
    ['a byte-order mark and CRLF', '\ufeffdate,value\r\n2027-01-01,3\r\n2027-01-02,4\r\n'],
    ['columns in another order, in capitals, padded', ' Value , DATE ,note\n3,2027-01-01,x\n+4 , 2027-01-02 ,"y, z"\n'],
    ['blank lines between and after', 'date,value\n\n2027-01-01,3\n\n2027-01-02,4\n\n\n'],
  ])('takes %s', (_name, text) => {
    const { rows } = rowsOf(text);
    expect(rows.dates).toEqual(['2027-01-01', '2027-01-02']);
    expect(rows.values).toEqual([3, 4]);
  });

  it('counts the lines of blank rows and quoted line breaks in the line numbers', () => {
    const { rows } = rowsOf('note,date,value\n\n"two\nlines",2027-01-01,1\n"x",2027-01-02,2\n');
    expect(rows.lines).toEqual([3, 5]);
  });

  it.each([
    ['a date after today', 'date,value\n2027-01-03,1\n2027-01-04,1\n', 'Line 3: the date "2027-01-04" is after today.'],
    ['a date before 1900', 'date,value\n1899-12-31,1\n', 'Line 2: the date "1899-12-31" is before 1900-01-01.'],
    ['a day that does not exist', 'date,value\n2026-02-29,1\n', 'Line 2: the date "2026-02-29" is not a day written YYYY-MM-DD.'],
    ['another way of writing days', 'date,value\n02/01/2027,1\n', 'Line 2: the date "02/01/2027" is not a day written YYYY-MM-DD.'],
    ['a time with the day', 'date,value\n2027-01-01T00:00:00Z,1\n', 'Line 2: the date "2027-01-01T00:00:00Z" is not a day written YYYY-MM-DD.'],
    ['a zero', 'date,value\n2027-01-01,0\n', 'Line 2: the value "0" is not a whole number other than 0 (from -2147483648 to 2147483647).'],
    ['a value beyond 32 bits', 'date,value\n2027-01-01,2147483648\n', 'Line 2: the value "2147483648" is not a whole number other than 0 (from -2147483648 to 2147483647).'],
    ['a fraction', 'date,value\n2027-01-01,1.5\n', 'Line 2: the value "1.5" is not a whole number other than 0 (from -2147483648 to 2147483647).'],
    ['an empty value', 'date,value\n2027-01-01,\n', 'Line 2: the value "" is not a whole number other than 0 (from -2147483648 to 2147483647).'],
    ['a row short of fields', 'date,value\n2027-01-01,1\n2027-01-02\n', 'Line 3: 1 fields, where the first line names 2.'],
    ['an unquoted comma in a name', 'counter,date,value\nA, B,2027-01-01,1\n', 'Line 2: 4 fields, where the first line names 3.'],
    ['a quote never closed', 'counter,date,value\nok,2027-01-01,1\n"open,2027-01-01,1\n', 'Line 3: a quoted field is not closed.'],
    ['text after a closing quote', 'counter,date,value\n"a"b,2027-01-01,1\n', 'Line 2: a quoted field is followed by more text; write a quote inside a field as two quotes.'],
    ['no value column', 'counter,date,amount\nx,2027-01-01,1\n', 'Line 1 must name the columns, among them date and value (as an export writes them); it has no “value” column.'],
    ['no header at all', '2027-01-01,1\n', 'Line 1 must name the columns, among them date and value (as an export writes them); it has no “date” and no “value” column.'],
    ['only a header', 'counter,date,value,created_at,entry_id\r\n', 'The file has no entries below its first line.'],
    ['nothing', '', 'The file is empty.'],
    ['only blank lines', '\n\r\n\n', 'The file is empty.'],
  ])('refuses %s, naming the line', (_name, text, problem) => {
    expect(problemsOf(text).problems).toEqual([problem]);
  });

  it('shortens a long field in its message', () => {
    const [problem] = problemsOf(`date,value\n2027-01-01,${'9'.repeat(60)}\n`).problems;
    expect(problem).toBe(`Line 2: the value "${'9'.repeat(40)}…" is not a whole number other than 0 (from -2147483648 to 2147483647).`);
  });

  it('lists the first few bad rows and counts them all', () => {
    const lines = ['date,value'];
    for (let i = 0; i < 20; i++) lines.push(i % 2 ? '2027-01-01,1' : '2027-01-01,x');
    const { problems, badRows } = problemsOf(lines.join('\n'));
    expect(badRows).toBe(10);
    expect(problems).toHaveLength(SHOWN_PROBLEMS);
    expect(problems[0]).toMatch(/^Line 2: /);
    expect(problems[SHOWN_PROBLEMS - 1]).toMatch(/^Line 10: /);
  });
});

// Rows numbered from line 2, one per day back from today, of value i + 1.
function manyRows(n: number): ImportRows {
  const rows: ImportRows = { lines: [], dates: [], values: [] };
  for (let i = 0; i < n; i++) {
    rows.lines.push(i + 2);
    rows.dates.push('2027-01-01');
    rows.values.push(i + 1);
  }
  return rows;
}

// The service's import route as far as the batches are concerned: it records each batch.
function fakeService() {
  const batches: { value: number; date: string }[][] = [];
  const api: EntryImporter = {
    async importEntries(counterId, entries) {
      expect(counterId).toBe(42);
      batches.push(entries);
      return { imported: entries.length };
    },
  };
  return { api, batches };
}

describe('sendInBatches', () => {
  it('sends every row once, in order, in batches of the service’s largest size', async () => {
    const rows = manyRows(2 * BATCH_SIZE + 5);
    const { api, batches } = fakeService();
    const progress: number[] = [];
    const outcome = await sendInBatches(api, 42, rows, 0, (n) => progress.push(n), () => false);
    expect(outcome).toEqual({ state: 'done', imported: rows.lines.length });
    expect(batches.map((b) => b.length)).toEqual([BATCH_SIZE, BATCH_SIZE, 5]);
    expect(batches.flat().map((e) => e.value)).toEqual(rows.values);
    expect(batches[2][4]).toEqual({ value: 2 * BATCH_SIZE + 5, date: '2027-01-01' });
    expect(progress).toEqual([BATCH_SIZE, 2 * BATCH_SIZE, 2 * BATCH_SIZE + 5]);
  });

  it.each([
    ['exactly one batch', BATCH_SIZE, [BATCH_SIZE]],
    ['a single row', 1, [1]],
  ])('sends %s as one request', async (_name, n, sizes) => {
    const { api, batches } = fakeService();
    await sendInBatches(api, 42, manyRows(n), 0, () => {}, () => false);
    expect(batches.map((b) => b.length)).toEqual(sizes);
  });

  it('names each batch by the row it starts at, the same name each time it is sent', async () => {
    const rows = manyRows(BATCH_SIZE + 1);
    const keys: (string | undefined)[] = [];
    let lost = true;
    const api: EntryImporter = {
      async importEntries(_id, _entries, key) {
        keys.push(key);
        if (keys.length === 2 && lost) {
          lost = false;
          throw new ApiError('network', OFFLINE_TEXT);
        }
        return null;
      },
    };
    const keyOf = (start: number) => `k-${start}`;
    const failed = await sendInBatches(api, 42, rows, 0, () => {}, () => false, keyOf);
    expect(failed).toMatchObject({ state: 'failed', imported: BATCH_SIZE, kind: 'network' });
    await sendInBatches(api, 42, rows, failed.imported, () => {}, () => false, keyOf);
    expect(keys).toEqual(['k-0', `k-${BATCH_SIZE}`, `k-${BATCH_SIZE}`]);
  });

  it('stops before the next batch when asked, and goes on from there', async () => {
    const rows = manyRows(3 * BATCH_SIZE);
    const { api, batches } = fakeService();
    let stop = false;
    const stopped = await sendInBatches(api, 42, rows, 0, () => (stop = true), () => stop);
    expect(stopped).toEqual({ state: 'stopped', imported: BATCH_SIZE });
    const rest = await sendInBatches(api, 42, rows, stopped.imported, () => {}, () => false);
    expect(rest).toEqual({ state: 'done', imported: 3 * BATCH_SIZE });
    expect(batches.flat().map((e) => e.value)).toEqual(rows.values);
  });

  it.each([
    [
      'a refused entry, by the line it came from (not its place in the batch)',
      new ApiError('http', 'Entry 18 of the file: enter a whole number other than 0.', 400, {}, 'entries[17]: value must not be zero'),
      'Line 10019: enter a whole number other than 0, such as 5 or -3.',
      'http',
    ],
    [
      'a refusal without an index, in its plain words',
      new ApiError('http', 'Send less at a time.', 413, {}, 'request body too large'),
      'Send less at a time.',
      'http',
    ],
    ['an error without the service’s text', new ApiError('http', 'Request body too large', 413), 'Request body too large', 'http'],
    ['a lost connection', new ApiError('network', OFFLINE_TEXT), OFFLINE_TEXT, 'network'],
  ])('reports %s and how far it got', async (_name, error, message, kind) => {
    const rows = manyRows(3 * BATCH_SIZE);
    const batches: number[] = [];
    const api: EntryImporter = {
      async importEntries(_id, entries) {
        if (batches.length === 1) throw error;
        batches.push(entries.length);
        return { imported: entries.length };
      },
    };
    const outcome = await sendInBatches(api, 42, rows, 0, () => {}, () => false);
    expect(outcome).toEqual({ state: 'failed', imported: BATCH_SIZE, message, kind });
  });
});

describe('refusalText', () => {
  const rows: ImportRows = { lines: [2, 3, 7, 9], dates: [], values: [] };
  it.each([
    ['entries[0]: date must not be after today', 0, 'Line 2: choose today or an earlier day.'],
    ['entries[1]: value must not be zero', 2, 'Line 9: enter a whole number other than 0, such as 5 or -3.'],
    ['entries[3]: a text of its own', 0, 'Line 9: a text of its own'],
    ['entries[9]: beyond the rows', 0, 'shown'],
    ['too many entries', 0, 'shown'],
  ])('%j from %i reads %j', (message, start, expected) => {
    expect(refusalText(message, rows, start, 'shown')).toBe(expected);
  });
});
