import { test, expect } from './fixtures';
import type { Page } from '@playwright/test';

const card = (page: Page, name: string) => page.getByRole('article', { name, exact: true });
// The value shown under one of a card's total labels.
const total = (page: Page, name: string, label: string) =>
  card(page, name).locator('dl > div').filter({ has: page.getByText(label, { exact: true }) }).locator('dd');

async function createCounter(page: Page, name: string, description = '') {
  const details = page.locator('details.create');
  if (!(await details.evaluate((d: HTMLDetailsElement) => d.open))) await page.getByText('New counter').click();
  await details.getByLabel('Name').fill(name);
  await details.getByLabel('Description').fill(description);
  await details.getByRole('button', { name: 'Create counter' }).click();
  await expect(card(page, name)).toBeVisible();
}

test('create, count, edit and delete counters, with any text shown as typed', async ({ page, signedIn }) => {
  void signedIn;
  const tricky = '<b>Tea</b> & "quotes" \'single\' ☕🍵';
  const long = 'Lorem ipsum dolor sit amet, '.repeat(20).slice(0, 500);
  await createCounter(page, tricky, long);
  const tea = card(page, tricky);
  await expect(tea.getByRole('heading', { name: tricky })).toBeVisible();
  await expect(tea.locator('b')).toHaveCount(0);
  await expect(tea.getByText(long.slice(0, 40))).toBeVisible();

  await tea.getByRole('button', { name: `Add 1 to ${tricky}` }).click();
  await tea.getByRole('button', { name: `Add 1 to ${tricky}` }).click();
  await tea.getByRole('button', { name: `Subtract 1 from ${tricky}` }).click();
  const amount = tea.getByLabel('Amount', { exact: true });
  await amount.fill('5');
  await amount.press('Enter');
  await expect(total(page, tricky, 'Today')).toHaveText('6');
  await expect(amount).toHaveValue('');
  await tea.getByRole('button', { name: `Undo +5 on ${tricky}` }).click();
  await expect(total(page, tricky, 'Today')).toHaveText('1');
  await expect(tea.getByRole('button', { name: `Undo −1 on ${tricky}` })).toBeVisible();

  await amount.fill('abc');
  await tea.getByRole('button', { name: `Add amount to ${tricky}` }).click();
  await expect(tea.getByRole('alert')).toContainText('whole number');
  await expect(amount).toHaveValue('abc');

  await page.reload();
  for (const label of ['Today', '7 days', 'Month', 'All time']) await expect(total(page, tricky, label)).toHaveText('1');

  await card(page, tricky).getByRole('button', { name: `Edit ${tricky}` }).click();
  const edit = page.getByRole('article', { name: `Edit ${tricky}` });
  await edit.getByLabel('Name').fill('Green tea');
  await edit.getByLabel('Description').fill('');
  await edit.getByRole('button', { name: 'Save' }).click();
  await expect(card(page, 'Green tea')).toBeVisible();
  await expect(page.getByRole('status')).toContainText('Saved Green tea.');

  await card(page, 'Green tea').getByRole('button', { name: 'Delete Green tea' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete Green tea?' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();
  await expect(card(page, 'Green tea')).toBeVisible();
  await card(page, 'Green tea').getByRole('button', { name: 'Delete Green tea' }).click();
  await page.getByRole('dialog', { name: 'Delete Green tea?' }).getByRole('button', { name: 'Delete counter' }).click();
  await expect(card(page, 'Green tea')).toHaveCount(0);
  await expect(page.getByText('No counters yet.')).toBeVisible();
});

test('the chosen order is remembered, taps never move cards, search goes through the service', async ({
  page,
  service,
  signedIn,
}) => {
  for (const name of ['Walks', 'apples', 'Books']) await service.createCounter(signedIn.token, name, name === 'Books' ? 'paper pages' : '');
  await page.reload();
  const names = () => page.getByRole('article').getByRole('heading').allTextContents();
  await expect.poll(names).toEqual(['Books', 'apples', 'Walks']);

  await page.getByLabel('Sort by').selectOption({ label: 'Name' });
  await expect.poll(names).toEqual(['apples', 'Books', 'Walks']);
  await page.reload();
  await expect(page.getByLabel('Sort by')).toHaveValue('name');
  await expect.poll(names).toEqual(['apples', 'Books', 'Walks']);

  await page.getByLabel('Sort by').selectOption({ label: 'Recent use' });
  await expect.poll(names).toEqual(['Books', 'apples', 'Walks']);
  for (let i = 0; i < 3; i++) await card(page, 'Walks').getByRole('button', { name: 'Add 1 to Walks' }).click();
  await expect(total(page, 'Walks', 'Today')).toHaveText('3');
  await expect.poll(names).toEqual(['Books', 'apples', 'Walks']);

  await page.getByLabel('Search counters').fill('PAGES');
  await expect.poll(names).toEqual(['Books']);
  await page.getByLabel('Search counters').fill('zzz');
  await expect(page.getByText('No counter matches “zzz”.')).toBeVisible();
  await page.getByLabel('Search counters').fill('');
  await expect.poll(names).toEqual(['Walks', 'Books', 'apples']);
});

test('a counter opens from the keyboard at its own address', async ({ page, service, signedIn }) => {
  const { id } = await service.createCounter(signedIn.token, 'Keyboard');
  await page.reload();
  const link = card(page, 'Keyboard').getByRole('link', { name: 'Keyboard' });
  await link.focus();
  await expect(link).toBeFocused();
  const outline = await link.evaluate((el) => getComputedStyle(el).outlineStyle);
  expect(outline).not.toBe('none');
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(new RegExp(`/counters/${id}$`));
  await expect(page.getByRole('heading', { level: 1, name: 'Keyboard' })).toBeVisible();
  await page.goBack();
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();
});

test('the list asked for as the page opens is used once, and a slow one shows the page loading', async ({
  page,
  service,
  signedIn,
}) => {
  await service.createCounter(signedIn.token, 'Early');
  let delay = 0;
  const lists: string[] = [];
  await page.route('**/api/v1/counters', async (route) => {
    lists.push(route.request().url());
    await new Promise((resolve) => setTimeout(resolve, delay));
    await route.continue();
  });
  await page.reload();
  await expect(card(page, 'Early')).toBeVisible();
  expect(lists).toHaveLength(1);

  delay = 1500;
  await page.reload();
  await expect(page.getByText('Loading counters…')).toBeVisible();
  await expect(card(page, 'Early')).toBeVisible();
  expect(lists).toHaveLength(2);
});
