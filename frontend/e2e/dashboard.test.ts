import { test, expect } from './fixtures';
import type { Page } from '@playwright/test';

const card = (page: Page, name: string) => page.getByRole('article', { name, exact: true });
// The value shown under one of a card's total labels.
const total = (page: Page, name: string, label: string) =>
  card(page, name).locator('dl > div').filter({ has: page.getByText(label, { exact: true }) }).locator('dd');

async function createCounter(page: Page, name: string, description = '') {
  const form = page.getByRole('region', { name: 'New counter' });
  if (!(await form.isVisible())) await page.getByRole('button', { name: '+ New counter' }).click();
  await form.getByLabel('Name').fill(name);
  await form.getByLabel('Description').fill(description);
  await form.getByRole('button', { name: 'Create counter' }).click();
  await expect(card(page, name)).toBeVisible();
}

// The card's menu, opened: the −1, the amount, rename and delete.
async function menu(page: Page, name: string) {
  const more = card(page, name).getByRole('button', { name: `More for ${name}` });
  if ((await more.getAttribute('aria-expanded')) !== 'true') await more.click();
  return card(page, name);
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
  await (await menu(page, tricky)).getByRole('button', { name: `Subtract 1 from ${tricky}` }).click();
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
  await expect(amount).toHaveAccessibleDescription('Enter a whole number other than 0, such as 5 or -3.');
  await expect(amount).toHaveAttribute('aria-invalid', 'true');
  await expect(amount).toBeFocused();
  await expect(amount).toHaveValue('abc');
  await amount.press('Backspace');
  await expect(amount).not.toHaveAttribute('aria-invalid');

  await page.reload();
  for (const label of ['Today', '7 days', 'Month', 'All time']) await expect(total(page, tricky, label)).toHaveText('1');

  await (await menu(page, tricky)).getByRole('button', { name: `Rename ${tricky}` }).click();
  const edit = page.getByRole('article', { name: `Rename ${tricky}` });
  await edit.getByLabel('Name').fill('Green tea');
  await edit.getByLabel('Description').fill('');
  await edit.getByRole('button', { name: 'Save' }).click();
  await expect(card(page, 'Green tea')).toBeVisible();
  await expect(page.getByRole('status')).toContainText('Saved Green tea.');

  await (await menu(page, 'Green tea')).getByRole('button', { name: 'Delete Green tea' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete Green tea?' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();
  await expect(card(page, 'Green tea')).toBeVisible();
  await (await menu(page, 'Green tea')).getByRole('button', { name: 'Delete Green tea' }).click();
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

test('a phone’s first screen holds four counters’ +1, the largest target of each card', async ({ page, service, signedIn }) => {
  await page.setViewportSize({ width: 375, height: 740 });
  for (const name of ['Water', 'Push-ups', 'Coffee ☕', 'Pages read', 'Steps', 'Sleep']) {
    await service.createCounter(signedIn.token, name, name === 'Push-ups' ? 'Sets of ten, morning and evening' : '');
  }
  await page.reload();
  await expect(page.getByRole('article')).toHaveCount(6);
  await expect(page.getByRole('region', { name: 'New counter' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: '+ New counter' })).toHaveAttribute('aria-expanded', 'false');
  const pluses = page.getByRole('button', { name: /^Add 1 to / });
  for (let i = 0; i < 4; i++) {
    const box = (await pluses.nth(i).boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height, `the +1 of card ${i + 1}`).toBeLessThanOrEqual(740);
  }
  // Within each card nothing else to press is as large as its +1.
  for (const article of await page.getByRole('article').all()) {
    const area = async (box: { width: number; height: number } | null) => (box ? box.width * box.height : 0);
    const plus = await area(await article.getByRole('button', { name: /^Add 1 to / }).boundingBox());
    for (const other of await article.locator('a, button:not(.plus)').all()) {
      expect(await area(await other.boundingBox())).toBeLessThan(plus);
    }
  }
});

test('focus follows every action, dialogs open on the safe choice, and Escape closes', async ({ page, service, signedIn }) => {
  await service.createCounter(signedIn.token, 'First');
  await service.createCounter(signedIn.token, 'Second');
  await page.reload();
  const status = page.getByRole('status');

  const opener = page.getByRole('button', { name: '+ New counter' });
  await opener.click();
  const form = page.getByRole('region', { name: 'New counter' });
  await expect(form.getByLabel('Name')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(form).toHaveCount(0);
  await expect(opener).toBeFocused();
  await opener.click();
  await form.getByLabel('Name').fill('Third');
  await form.getByLabel('Name').press('Enter');
  await expect(card(page, 'Third').getByRole('link', { name: 'Third' })).toBeFocused();
  await expect(status).toContainText('Created Third.');
  await expect(form).toHaveCount(0);

  const more = card(page, 'Second').getByRole('button', { name: 'More for Second' });
  await more.click();
  await expect(more).toHaveAttribute('aria-expanded', 'true');
  await card(page, 'Second').getByLabel('Amount', { exact: true }).focus();
  await page.keyboard.press('Escape');
  await expect(more).toHaveAttribute('aria-expanded', 'false');
  await expect(more).toBeFocused();

  await more.click();
  await card(page, 'Second').getByRole('button', { name: 'Rename Second' }).click();
  const rename = page.getByRole('article', { name: 'Rename Second' });
  await expect(rename.getByLabel('Name')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(rename).toHaveCount(0);
  await expect(more).toBeFocused();

  // Enter twice by habit keeps the counter: the dialog opens on Cancel.
  await more.click();
  await card(page, 'Second').getByRole('button', { name: 'Delete Second' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete Second?' });
  await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog).toHaveCount(0);
  await card(page, 'Second').getByRole('button', { name: 'Delete Second' }).click();
  await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  const listed = async () => {
    const response = await fetch(`${service.url}/api/v1/counters`, { headers: { Authorization: `Bearer ${signedIn.token}` } });
    return ((await response.json()) as { name: string }[]).map((c) => c.name).sort();
  };
  expect(await listed()).toEqual(['First', 'Second', 'Third']);

  // A deletion hands focus to the card that takes the deleted one's place.
  const names = await page.getByRole('article').getByRole('heading').allTextContents();
  const after = names[names.indexOf('Second') + 1];
  await card(page, 'Second').getByRole('button', { name: 'Delete Second' }).click();
  await dialog.getByRole('button', { name: 'Delete counter' }).click();
  await expect(card(page, 'Second')).toHaveCount(0);
  await expect(card(page, after).getByRole('link', { name: after })).toBeFocused();
  await expect(status).toContainText('Deleted Second.');

  // Undo with nothing left to undo leaves focus on the card's +1.
  const plus = card(page, 'First').getByRole('button', { name: 'Add 1 to First' });
  await plus.click();
  await card(page, 'First').getByRole('button', { name: 'Undo +1 on First' }).click();
  await expect(plus).toBeFocused();
  await expect(status).toContainText('Undid +1 on First.');

  // A page change: focus on the new page's heading, which is announced.
  await card(page, 'First').getByRole('link', { name: 'First' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'First' })).toBeFocused();
  await expect(status).toContainText('First: 0 today.');
});

test('a blank or too long name is refused at its field, before anything is sent', async ({ page, signedIn }) => {
  void signedIn;
  const sent: string[] = [];
  page.on('request', (request) => {
    if (request.method() === 'POST') sent.push(request.url());
  });
  const form = page.getByRole('region', { name: 'New counter' });
  const name = form.getByLabel('Name');
  const description = form.getByLabel('Description');
  const cases = [
    { name: '   ', description: '', field: name, text: 'Give the counter a name: it cannot be blank.' },
    { name: 'n'.repeat(101), description: '', field: name, text: 'Use at most 100 characters for the name (this one has 101).' },
    { name: 'Fine', description: 'd'.repeat(501), field: description, text: 'Use at most 500 characters for the description (this one has 501).' },
  ];
  for (const c of cases) {
    await name.fill(c.name);
    await description.fill(c.description);
    await form.getByRole('button', { name: 'Create counter' }).click();
    await expect(c.field).toHaveAttribute('aria-invalid', 'true');
    await expect(c.field).toHaveAccessibleDescription(new RegExp('^' + c.text.replace(/[()]/g, '\\$&')));
    await expect(c.field).toBeFocused();
    await c.field.press('End');
    await c.field.press('Backspace');
    await expect(c.field).not.toHaveAttribute('aria-invalid');
  }
  expect(sent).toEqual([]);
  // A hundred emoji are a hundred characters, as the service counts them.
  await name.fill('🍵'.repeat(100));
  await description.fill('  padded  ');
  await form.getByRole('button', { name: 'Create counter' }).click();
  await expect(card(page, '🍵'.repeat(100))).toBeVisible();
  await page.getByRole('button', { name: '+ New counter' }).click();
  await form.getByLabel('Name').fill('  Spaces around  ');
  await form.getByRole('button', { name: 'Create counter' }).click();
  await expect(card(page, 'Spaces around').getByRole('heading')).toHaveText('Spaces around');
});

test('Back returns to the same place in the list, drawn at once while it is read again', async ({ page, service, signedIn }) => {
  const names = Array.from({ length: 100 }, (_, i) => `Counter ${String(i + 1).padStart(3, '0')}`);
  for (const name of names) await service.createCounter(signedIn.token, name);
  await page.reload();
  await expect(page.getByRole('article')).toHaveCount(100);
  const link = card(page, 'Counter 061').getByRole('link', { name: 'Counter 061' });
  await link.scrollIntoViewIfNeeded();
  await page.mouse.wheel(0, 120);
  await page.waitForTimeout(100);
  const scrolled = await page.evaluate(() => window.scrollY);
  expect(scrolled).toBeGreaterThan(1000);
  await link.click();
  await expect(page.getByRole('heading', { level: 1, name: 'Counter 061' })).toBeVisible();

  let answered = false;
  await page.route('**/api/v1/counters', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    answered = true;
    await route.continue();
  });
  await page.goBack();
  await expect(link).toBeFocused();
  expect(answered).toBe(false);
  await expect(page.getByText('Loading counters…')).toHaveCount(0);
  expect(Math.abs((await page.evaluate(() => window.scrollY)) - scrolled)).toBeLessThanOrEqual(2);
  await expect(page.getByRole('list', { name: 'Counters' })).toHaveAttribute('aria-busy', 'false', { timeout: 10_000 });
  expect(answered).toBe(true);
});
