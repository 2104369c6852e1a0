import { test, expect } from './fixtures';
import { Service } from './service';

// A service of this test's own, stopped and started again mid-session.
test('with the service stopped every action says so, keeps what was typed, and recovers on retry', async ({
  page,
}, info) => {
  test.setTimeout(90_000);
  const own = await Service.create();
  try {
    const session = await own.register(`offline${process.pid}${info.project.name}`);
    await own.createCounter(session.token, 'Water');
    await page.goto(`${own.url}/login`);
    await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
    await page.goto(`${own.url}/`);
    const water = page.getByRole('article', { name: 'Water' });
    const today = water.locator('dl > div').filter({ has: page.getByText('Today', { exact: true }) }).locator('dd');
    await water.getByRole('button', { name: 'Add 1 to Water' }).click();
    await expect(today).toHaveText('1');

    await own.stop();

    await water.getByRole('button', { name: 'Add 1 to Water' }).click();
    await expect(page.getByRole('status')).toContainText('+1 on Water was not saved: Cannot reach the service');
    await expect(today).toHaveText('1');

    await page.getByText('New counter').click();
    const create = page.locator('details.create');
    await create.getByLabel('Name').fill('Typed while offline');
    await create.getByLabel('Description').fill('kept <i>as typed</i>');
    await create.getByRole('button', { name: 'Create counter' }).click();
    await expect(create.getByRole('alert')).toHaveText(
      'Cannot reach the service. Check your connection and try again.',
    );
    await expect(create.getByLabel('Name')).toHaveValue('Typed while offline');
    await expect(create.getByLabel('Description')).toHaveValue('kept <i>as typed</i>');
    await expect(create.getByRole('button', { name: 'Create counter' })).toBeEnabled();

    await page.getByLabel('Search counters').fill('wat');
    const problem = page.getByRole('alert').filter({ hasText: 'Your counters could not be loaded.' });
    await expect(problem).toBeVisible();
    await problem.getByRole('button', { name: 'Retry' }).click();
    await expect(problem).toBeVisible();

    await page.getByRole('link', { name: 'Water' }).click();
    await expect(page.getByRole('heading', { name: 'This counter could not be loaded' })).toBeVisible();
    await page.goBack();

    await own.start();
    await page.getByRole('alert').filter({ hasText: 'Your counters could not be loaded.' }).getByRole('button', { name: 'Retry' }).click();
    await expect(page.getByRole('article', { name: 'Water' })).toBeVisible();
    await create.getByRole('button', { name: 'Create counter' }).click();
    await page.getByLabel('Search counters').fill('');
    await expect(page.getByRole('article', { name: 'Typed while offline' })).toBeVisible();
    await expect(page.getByRole('article', { name: 'Water' }).locator('dl > div').first().locator('dd')).toHaveText('1');
  } finally {
    await own.dispose();
  }
});
