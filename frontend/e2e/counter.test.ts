import { test, expect } from './fixtures';
import { psql } from './service';
import { readFileSync } from 'node:fs';

function utcDay(back: number): string {
  return new Date(Date.now() - back * 86_400_000).toISOString().slice(0, 10);
}

test('a counter page shows zero-filled daily totals over each period, and survives a reload', async ({
  page,
  service,
  signedIn,
}) => {
  const { id } = await service.createCounter(signedIn.token, 'Pages read', 'books & papers');
  // Entries on known past days, stored directly: 4 three days ago, 2 and 5 twenty days ago.
  psql(
    service.dbUrl,
    `INSERT INTO counter_entries (counter_id, value, date) VALUES (${id}, 4, CURRENT_DATE - 3), (${id}, 2, CURRENT_DATE - 20), (${id}, 5, CURRENT_DATE - 20)`,
  );
  await page.goto(`/counters/${id}`);
  await expect(page.getByRole('heading', { level: 1, name: 'Pages read' })).toBeVisible();
  await page.reload();
  await expect(page.getByRole('heading', { level: 1, name: 'Pages read' })).toBeVisible();
  await expect(page.getByText('books & papers')).toBeVisible();

  const chart = page.getByRole('region', { name: 'Daily totals' });
  await chart.getByText('Daily totals as a table').click();
  const table = chart.getByRole('table');
  const rows = table.locator('tbody tr');
  const cases = [
    { period: 'Last 7 days', days: 7, sum: 4, most: 4 },
    { period: 'Last 30 days', days: 30, sum: 11, most: 7 },
    { period: 'Last 90 days', days: 90, sum: 11, most: 7 },
    { period: 'Last 365 days', days: 365, sum: 11, most: 7 },
  ];
  for (const c of cases) {
    await chart.getByLabel(c.period).check();
    await expect(chart.getByText(`${c.period}: ${c.sum} in all, the most on`)).toContainText(`(${c.most}).`);
    await expect(chart.getByText('(today):')).toBeVisible();
    await expect(table.getByRole('caption')).toContainText(`last ${c.days} days`);
    await expect(rows).toHaveCount(c.days);
    const values = (await table.locator('tbody td').allTextContents()).map(Number);
    expect(values.reduce((a, b) => a + b, 0)).toBe(c.sum);
    expect(values.filter((v) => v === 0)).toHaveLength(c.days - (c.days > 7 ? 2 : 1));
    await expect(chart.locator('canvas')).toHaveCount(1);
  }
  await expect(rows.nth(3).getByRole('cell')).toHaveText('4');
  await expect(rows.nth(3).locator('time')).toHaveAttribute('datetime', utcDay(3));

  await page.reload();
  await expect(page.getByRole('region', { name: 'Daily totals' }).getByLabel('Last 365 days')).toBeChecked();

  // Over the bars the reading follows the pointer: the middle one of a week is three days ago.
  await chart.getByLabel('Last 7 days').check();
  const plot = chart.locator('.u-over');
  await plot.hover();
  const reading = chart.locator('.chart-reading p').first();
  await expect(reading.locator('time')).toHaveAttribute('datetime', utcDay(3));
  await expect(reading).toHaveText(/: 4$/);
  await page.mouse.move(0, 0);
  await expect(reading.locator('time')).toHaveAttribute('datetime', utcDay(0));
});

test('entries of a range, undo of the last increment, deleting an entry and a CSV export', async ({
  page,
  service,
  signedIn,
}) => {
  const name = 'Coffee, "strong"';
  const { id } = await service.createCounter(signedIn.token, name);
  psql(service.dbUrl, `INSERT INTO counter_entries (counter_id, value, date) VALUES (${id}, 9, CURRENT_DATE - 40)`);
  await page.goto(`/counters/${id}`);
  const totals = page.locator('.counter-page header dl');
  await page.getByRole('button', { name: `Add 1 to ${name}` }).click();
  await page.getByLabel('Amount', { exact: true }).fill('-3');
  await page.getByRole('button', { name: `Add amount to ${name}` }).click();
  await expect(totals).toContainText('Today-2');
  const entries = page.getByRole('region', { name: 'Entries' });
  await expect(entries.locator('tbody tr')).toHaveCount(2);

  await page.getByRole('button', { name: `Undo −3 on ${name}` }).click();
  await expect(totals).toContainText('Today1');
  await expect(entries.locator('tbody tr')).toHaveCount(1);
  await expect(page.getByRole('status')).toContainText('Undid −3');

  await entries.getByLabel('From').fill(utcDay(60));
  await entries.getByRole('button', { name: 'Show entries' }).click();
  await expect(entries.locator('tbody tr')).toHaveCount(2);
  await expect(entries.locator('tbody tr').nth(1)).toContainText('+9');
  await entries.getByLabel('From').fill(utcDay(1));
  await entries.getByLabel('To').fill(utcDay(2));
  await entries.getByRole('button', { name: 'Show entries' }).click();
  await expect(entries.getByRole('alert')).toHaveText('The first day must not be after the last day.');
  await entries.getByLabel('From').fill(utcDay(60));
  await entries.getByLabel('To').fill(utcDay(0));
  await entries.getByRole('button', { name: 'Show entries' }).click();

  const download = page.waitForEvent('download');
  await entries.getByRole('button', { name: 'Export CSV' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe(`Coffee-strong_${utcDay(60)}_${utcDay(0)}.csv`);
  const lines = readFileSync(await file.path(), 'utf8').split('\r\n');
  expect(lines[0]).toBe('counter,date,value,created_at,entry_id');
  const quoted = '"Coffee, ""strong"""';
  expect(lines[1].startsWith(`${quoted},${utcDay(0)},1,`)).toBe(true);
  expect(lines[2].startsWith(`${quoted},${utcDay(40)},9,`)).toBe(true);
  expect(lines.slice(3)).toEqual(['']);

  await entries.getByRole('button', { name: /^Delete entry \+9/ }).click();
  await page.getByRole('dialog', { name: 'Delete this entry?' }).getByRole('button', { name: 'Delete entry' }).click();
  await expect(entries.locator('tbody tr')).toHaveCount(1);
  await expect(totals).toContainText('All time1');
});

test('an unknown counter and an unknown page are messages, not blank pages', async ({ page, signedIn }) => {
  void signedIn;
  await page.goto('/counters/999999');
  await expect(page.getByRole('heading', { name: 'Counter not found' })).toBeVisible();
  await page.goto('/no/such/page');
  await expect(page.getByRole('heading', { name: 'Page not found' })).toBeVisible();
  await page.getByRole('link', { name: 'Go to your counters' }).click();
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();
});

test('on a phone the entries fit as a list, and the counter is renamed and deleted from its page', async ({ page, service, signedIn }) => {
  await page.setViewportSize({ width: 375, height: 740 });
  const { id } = await service.createCounter(signedIn.token, 'Phone counter');
  psql(service.dbUrl, `INSERT INTO counter_entries (counter_id, value, date) SELECT ${id}, 1000000 + d, CURRENT_DATE - d FROM generate_series(0, 4) d`);
  await page.goto(`/counters/${id}`);
  const entries = page.getByRole('region', { name: 'Entries' });
  await expect(entries.locator('tbody').getByRole('row')).toHaveCount(5);
  const scroller = entries.getByRole('region', { name: 'Entries table' });
  expect(await scroller.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(0);
  for (const button of await entries.getByRole('button', { name: /^Delete entry/ }).all()) {
    const box = (await button.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(375);
  }

  await page.getByRole('button', { name: 'Rename' }).click();
  const name = page.getByLabel('Name', { exact: true });
  await expect(name).toBeFocused();
  await name.fill('   ');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(name).toHaveAccessibleDescription('Give the counter a name: it cannot be blank.');
  await name.fill('Renamed here');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'Renamed here' })).toBeFocused();
  await expect(page).toHaveTitle('Renamed here · Quorrel');

  await page.getByRole('button', { name: 'Delete counter' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete Renamed here?' });
  await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await dialog.getByRole('button', { name: 'Delete counter' }).click();
  await expect(page).toHaveURL(/\/$/);
  await expect(page.getByRole('heading', { level: 1, name: 'Your counters' })).toBeFocused();
  await expect(page.getByRole('status')).toContainText('Deleted Renamed here.');
  await expect(page.getByRole('article')).toHaveCount(0);
});

test('the counter page sends its reads side by side and keeps the chart’s space while it comes', async ({ page, service, signedIn }) => {
  const { id } = await service.createCounter(signedIn.token, 'Side by side');
  const started: Record<string, number> = {};
  let counterAnswered = 0;
  await page.route(`**/api/v1/counters/${id}**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const part = path.endsWith('/stats') ? 'stats' : path.endsWith('/entries') ? 'entries' : 'counter';
    started[part] ??= Date.now();
    // The counter's own read answers slowly, the chart's more slowly still.
    await new Promise((resolve) => setTimeout(resolve, part === 'counter' ? 600 : part === 'stats' ? 1500 : 0));
    if (part === 'counter') counterAnswered = Date.now();
    await route.continue();
  });
  await page.goto(`/counters/${id}`);
  const entries = page.getByRole('region', { name: 'Entries' });
  await expect(entries).toBeVisible();
  const before = (await entries.boundingBox())!.y;
  await expect(page.locator('.chart canvas')).toHaveCount(1);
  const after = (await entries.boundingBox())!.y;
  expect(started.stats).toBeLessThan(counterAnswered);
  expect(started.entries).toBeLessThan(counterAnswered);
  expect(Math.abs(after - before)).toBeLessThanOrEqual(8);
});
