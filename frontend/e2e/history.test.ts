import { test, expect, axeViolations } from './fixtures';
import { call, dayIn, pageDay, shiftDay } from './api';
import { readFileSync } from 'node:fs';

// The account's today: accounts made by the tests count in UTC.
const today = () => dayIn('UTC');

const totals = (page: import('@playwright/test').Page, label: string) =>
  page.locator('.counter-page header dl > div').filter({ has: page.getByText(label, { exact: true }) }).locator('dd');

test('an entry is added for another day and edited in amount and day', async ({ page, service, signedIn }) => {
  const { id } = await service.createCounter(signedIn.token, 'Books');
  await page.goto(`/counters/${id}`);
  await page.getByText('Add for another day').click();
  const add = page.getByRole('form', { name: 'Add an entry to Books for another day' });
  const day = add.getByLabel('Day');
  await expect(day).toHaveAttribute('max', today());
  await expect(day).toHaveAttribute('min', '1900-01-01');
  await expect(day).toHaveValue(shiftDay(today(), -1));

  const cases = [
    { day: shiftDay(today(), 1), amount: '2', problem: 'The day is after today; choose one from Jan 1, 1900 to today.' },
    { day: '1899-12-31', amount: '2', problem: 'The day is before 1900-01-01; choose one from Jan 1, 1900 to today.' },
    { day: shiftDay(today(), -3), amount: '0', problem: 'Enter a whole number other than 0, such as 5 or -3.' },
  ];
  for (const c of cases) {
    await day.fill(c.day);
    await add.getByLabel('Amount').fill(c.amount);
    await add.getByRole('button', { name: 'Add entry' }).click();
    await expect(add.getByRole('alert')).toHaveText(c.problem);
  }
  expect((await call(service, 'GET', `/counters/${id}`, signedIn.token)).body.entry_count).toBe(0);

  await add.getByLabel('Amount').fill('4');
  await add.getByRole('button', { name: 'Add entry' }).click();
  const entries = page.getByRole('region', { name: 'Entries' });
  const rows = entries.locator('tbody tr');
  await expect(rows).toHaveCount(1);
  await expect(rows.first().locator('time')).toHaveAttribute('datetime', shiftDay(today(), -3));
  await expect(rows.first()).toContainText('+4');
  await expect(totals(page, 'Today')).toHaveText('0');
  await expect(totals(page, '7 days')).toHaveText('4');
  await expect(add.getByLabel('Amount')).toHaveValue('');

  // A day before the entries' range: the range widens to show it.
  await day.fill(shiftDay(today(), -100));
  await add.getByLabel('Amount').fill('2');
  await add.getByRole('button', { name: 'Add entry' }).click();
  await expect(rows).toHaveCount(2);
  await expect(entries.getByLabel('From')).toHaveValue(shiftDay(today(), -100));
  await expect(rows.nth(1).locator('time')).toHaveAttribute('datetime', shiftDay(today(), -100));
  await expect(totals(page, 'All time')).toHaveText('6');

  await entries.getByRole('button', { name: /^Edit entry \+4/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit entry' });
  await expect(dialog.getByLabel('Amount')).toHaveValue('4');
  await expect(dialog.getByLabel('Day')).toHaveValue(shiftDay(today(), -3));
  expect(await axeViolations(page)).toEqual([]);
  await dialog.getByLabel('Day').fill(shiftDay(today(), 1));
  await dialog.getByRole('button', { name: 'Save entry' }).click();
  await expect(dialog.getByRole('alert')).toContainText('The day is after today');
  await dialog.getByLabel('Amount').fill('-6');
  await dialog.getByLabel('Day').fill(shiftDay(today(), -10));
  await dialog.getByRole('button', { name: 'Save entry' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(rows.first()).toContainText('−6');
  await expect(rows.first().locator('time')).toHaveText(pageDay(shiftDay(today(), -10)));
  await expect(totals(page, '7 days')).toHaveText('0');
  await expect(totals(page, 'All time')).toHaveText('-4');
  const [stored] = (await call(service, 'GET', `/counters/${id}/entries`, signedIn.token)).body;
  expect([stored.value, stored.date.slice(0, 10)]).toEqual([-6, shiftDay(today(), -10)]);

  // The service's refusal stays in the dialog, with what was typed.
  await page.route('**/api/v1/counters/*/entries/*', (route) =>
    route.request().method() === 'PUT'
      ? route.continue({ postData: JSON.stringify({ value: 5, date: '3000-01-01' }) })
      : route.continue(),
  );
  await entries.getByRole('button', { name: /^Edit entry −6/ }).click();
  await dialog.getByLabel('Amount').fill('5');
  await dialog.getByRole('button', { name: 'Save entry' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Choose today or an earlier day.');
  await expect(dialog.getByLabel('Amount')).toHaveValue('5');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(rows.first()).toContainText('−6');
});

// A CSV file of `n` rows in the export's format, a day apart back from yesterday, each `value`.
function exportLike(name: string, n: number, value: (i: number) => string | number): string {
  const lines = ['counter,date,value,created_at,entry_id'];
  for (let i = 0; i < n; i++) {
    lines.push(`"${name}",${shiftDay(today(), -1 - (i % 3000))},${value(i)},2020-01-01T00:00:00Z,${i + 1}`);
  }
  return lines.join('\r\n') + '\r\n';
}

test('a large CSV file is checked, previewed and imported in batches with its progress', async ({
  page,
  service,
  signedIn,
}) => {
  const { id } = await service.createCounter(signedIn.token, 'Imported');
  await page.goto(`/counters/${id}`);
  const entries = page.getByRole('region', { name: 'Entries' });

  // A bad row: nothing is sent, and the message names its line.
  await entries.getByRole('button', { name: 'Import CSV' }).click();
  const dialog = page.getByRole('dialog', { name: 'Import entries into Imported' });
  const bad = exportLike('Imported', 30, (i) => (i === 6 ? 'seven' : 1));
  await dialog.getByLabel('CSV file').setInputFiles({ name: 'bad.csv', mimeType: 'text/csv', buffer: Buffer.from(bad) });
  await expect(dialog.getByRole('alert')).toContainText('Line 8: the value "seven" is not a whole number other than 0');
  await expect(dialog.getByRole('button', { name: /^Import \d/ })).toHaveCount(0);

  const n = 25_000;
  const good = exportLike('Elsewhere', n, (i) => (i % 7) - 3 || 5);
  const sum = Array.from({ length: n }, (_, i) => (i % 7) - 3 || 5).reduce((a, b) => a + b, 0);
  await dialog.getByLabel('CSV file').setInputFiles({ name: 'good.csv', mimeType: 'text/csv', buffer: Buffer.from(good) });
  await expect(dialog).toContainText(
    `25,000 entries from ${pageDay(shiftDay(today(), -3000))} to ${pageDay(shiftDay(today(), -1))}`,
  );
  await expect(dialog.getByRole('region', { name: 'First rows of the file' }).locator('tbody tr')).toHaveCount(5);
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    expect(await axeViolations(page)).toEqual([]);
  }

  const batches: number[] = [];
  page.on('request', (request) => {
    if (request.url().endsWith(`/counters/${id}/entries/import`)) batches.push(request.postDataJSON().entries.length);
  });
  await dialog.getByRole('button', { name: 'Import 25,000 entries' }).click();
  await expect(dialog.getByRole('status')).toHaveText('Imported 25,000 entries.', { timeout: 60_000 });
  expect(batches).toEqual([10_000, 10_000, 5_000]);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(totals(page, 'All time')).toHaveText(sum.toLocaleString('en-US'));
  const counter = (await call(service, 'GET', `/counters/${id}`, signedIn.token)).body;
  expect([counter.entry_count, counter.total_value]).toEqual([n, sum]);
});

test('a batch the service refuses is named by its line; the rest can be sent again', async ({
  page,
  service,
  signedIn,
}) => {
  const { id } = await service.createCounter(signedIn.token, 'Halfway');
  await page.goto(`/counters/${id}`);
  await page.getByRole('region', { name: 'Entries' }).getByRole('button', { name: 'Import CSV' }).click();
  const dialog = page.getByRole('dialog', { name: 'Import entries into Halfway' });
  await dialog
    .getByLabel('CSV file')
    .setInputFiles({ name: 'h.csv', mimeType: 'text/csv', buffer: Buffer.from(exportLike('x', 12_000, () => 1)) });

  // The second batch reaches the service with its entry 17 spoilt.
  let calls = 0;
  await page.route('**/api/v1/counters/*/entries/import', (route) => {
    if (++calls !== 2) return route.continue();
    const body = route.request().postDataJSON();
    body.entries[17].value = 0;
    return route.continue({ postData: JSON.stringify(body) });
  });
  await dialog.getByRole('button', { name: 'Import 12,000 entries' }).click();
  const problem = dialog.getByRole('alert');
  // Entry 17 of the second batch is row 10,018 of the file, on its line 10,019.
  await expect(problem).toContainText('The import stopped: Line 10019: ');
  await expect(problem).toContainText(
    'The first 10,000 entries (to line 10,001) were imported; the 2,000 after them were not.',
  );
  expect((await call(service, 'GET', `/counters/${id}`, signedIn.token)).body.entry_count).toBe(10_000);

  await dialog.getByRole('button', { name: 'Import the remaining 2,000' }).click();
  await expect(dialog.getByRole('status')).toHaveText('Imported 12,000 entries.');
  expect((await call(service, 'GET', `/counters/${id}`, signedIn.token)).body.entry_count).toBe(12_000);
});

test('an export of the counter imports back, with a word that its entries come again', async ({
  page,
  service,
  signedIn,
}) => {
  const { id } = await service.createCounter(signedIn.token, 'Round, "trip"');
  await call(service, 'POST', `/counters/${id}/entries/import`, signedIn.token, {
    entries: [
      { value: 3, date: shiftDay(today(), -2) },
      { value: -1, date: shiftDay(today(), -5) },
    ],
  });
  await page.goto(`/counters/${id}`);
  const entries = page.getByRole('region', { name: 'Entries' });
  await expect(entries.locator('tbody tr')).toHaveCount(2);
  const download = page.waitForEvent('download');
  await entries.getByRole('button', { name: 'Export CSV' }).click();
  const file = await (await download).path();

  await entries.getByRole('button', { name: 'Import CSV' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('CSV file').setInputFiles({ name: 'e.csv', mimeType: 'text/csv', buffer: readFileSync(file) });
  await expect(dialog).toContainText('2 entries from');
  await expect(dialog).toContainText('adding +2 to Round, "trip".');
  await expect(dialog).toContainText('This file was exported from Round, "trip" itself');
  await dialog.getByRole('button', { name: 'Import 2 entries' }).click();
  await expect(dialog.getByRole('status')).toHaveText('Imported 2 entries.');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(entries.locator('tbody tr')).toHaveCount(4);
  await expect(totals(page, 'All time')).toHaveText('4');
});
