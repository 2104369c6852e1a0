import { test, expect } from './fixtures';
import { Service } from './service';

// A service of this test's own, stopped and started again mid-session.
test('with the service stopped every action says so, keeps what was typed, and recovers on retry', async ({
  page,
}, info) => {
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

test('answers of any shape become messages, never a blank page', async ({ page, signedIn, service }) => {
  await service.createCounter(signedIn.token, 'Shapes');
  const cases = [
    { name: 'an HTML error page', status: 502, body: '<h1>Bad gateway</h1>', text: 'The service answered 502' },
    { name: 'an object instead of a list', status: 200, body: '{"weird":true}', text: 'could not be read' },
    { name: 'records of another shape', status: 200, body: '[{"id":"1"}]', text: 'could not be read' },
    { name: 'an error that is no text', status: 500, body: '{"error":{"code":7}}', text: 'The service answered 500' },
    { name: 'a body that is cut off', status: 200, body: '[{"id":1,', text: 'could not be read' },
  ];
  for (const c of cases) {
    await test.step(c.name, async () => {
      await page.route('**/api/v1/counters', (route) =>
        route.fulfill({ status: c.status, body: c.body, contentType: 'application/json' }),
      );
      await page.reload();
      const problem = page.getByRole('alert').filter({ hasText: 'Your counters could not be loaded.' });
      await expect(problem).toContainText(c.text);
      await expect(problem.getByRole('button', { name: 'Retry' })).toBeVisible();
      await page.unroute('**/api/v1/counters');
    });
  }
  await page.getByRole('button', { name: 'Retry' }).click();
  await expect(page.getByRole('article', { name: 'Shapes' })).toBeVisible();

  await page.route('**/api/v1/counters/*/increment', (route) => route.fulfill({ status: 503, body: '' }));
  await page.getByRole('button', { name: 'Add 1 to Shapes' }).click();
  await expect(page.getByRole('status')).toContainText('+1 on Shapes was not saved: The service answered 503');
  const today = page.getByRole('article', { name: 'Shapes' }).locator('dl > div').first().locator('dd');
  await expect(today).toHaveText('0');
});
