import { test, expect } from './fixtures';
import { Service } from './service';

// The service's own count of a counter.
async function totalOf(service: Service, token: string, id: number): Promise<number> {
  const response = await fetch(`${service.url}/api/v1/counters/${id}`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await response.json()) as { total_value: number }).total_value;
}

// A service of this test's own, stopped and started again mid-session.
test('with the service stopped, taps are kept through a reload and counted once when it is back', async ({ page }, info) => {
  const own = await Service.create();
  try {
    const session = await own.register(`offline${process.pid}${info.project.name}`);
    const { id } = await own.createCounter(session.token, 'Water');
    await own.createCounter(session.token, 'Tea');
    await page.goto(`${own.url}/login`);
    await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
    await page.goto(`${own.url}/`);
    // The worker keeps the page and the data read from the next load on.
    await page.waitForFunction(() => navigator.serviceWorker?.controller !== null && navigator.serviceWorker?.controller !== undefined);
    await page.reload();
    const water = page.getByRole('article', { name: 'Water' });
    const today = water.locator('dl > div').filter({ has: page.getByText('Today', { exact: true }) }).locator('dd');
    await water.getByRole('button', { name: 'Add 1 to Water' }).click();
    await expect(today).toHaveText('1');
    await expect(page.getByRole('status')).toContainText('+1 on Water.');

    await own.stop();

    await water.getByRole('button', { name: 'Add 1 to Water' }).click();
    await expect(page.getByRole('status')).toContainText('+1 on Water is kept and will be sent when the service can be reached.');
    await water.getByRole('button', { name: 'More for Water' }).click();
    await water.getByLabel('Amount', { exact: true }).fill('5');
    await water.getByRole('button', { name: 'Add amount to Water' }).click();
    await expect(water.getByText('2 changes wait to be sent')).toBeVisible();
    await expect(water.getByLabel('Amount', { exact: true })).toHaveValue('');
    await expect(today).toHaveText('7');

    // A reload with the service down: the kept page, the counters as last read, the taps waiting.
    await page.reload();
    await expect(page.getByText('The service cannot be reached: you see what was read at')).toBeVisible();
    await expect(water.getByText('2 changes wait to be sent')).toBeVisible();
    await expect(today).toHaveText('7');

    await own.start();
    await expect(water.getByText(/changes? waits? to be sent/)).toHaveCount(0, { timeout: 60_000 });
    await expect(today).toHaveText('7');
    expect(await totalOf(own, session.token, id)).toBe(7);
    await page.reload();
    await expect(today).toHaveText('7');
    await expect(page.getByText('The service cannot be reached')).toHaveCount(0);
    expect(await totalOf(own, session.token, id)).toBe(7);
  } finally {
    await own.dispose();
  }
});

test('a kept tap the service refuses is dropped with a message, not sent again', async ({ page }, info) => {
  const own = await Service.create();
  try {
    const session = await own.register(`refused${process.pid}${info.project.name}`);
    const { id } = await own.createCounter(session.token, 'Doomed');
    await page.goto(`${own.url}/login`);
    await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
    await page.goto(`${own.url}/`);
    const doomed = page.getByRole('article', { name: 'Doomed' });
    // The tap cannot get through while the counter is deleted elsewhere.
    await page.route('**/increment', (route) => route.abort('connectionrefused'));
    await doomed.getByRole('button', { name: 'Add 1 to Doomed' }).click();
    await expect(doomed.getByText('1 change waits to be sent')).toBeVisible();
    await fetch(`${own.url}/api/v1/counters/${id}`, { method: 'DELETE', headers: { Authorization: `Bearer ${session.token}` } });
    const sent: string[] = [];
    page.on('request', (r) => {
      if (r.method() === 'POST') sent.push(r.url());
    });
    await page.unroute('**/increment');
    await expect(page.getByRole('status')).toContainText('+1 on Doomed was not saved: This counter no longer exists.', { timeout: 60_000 });
    await expect(doomed.getByText('1 change waits to be sent')).toHaveCount(0);
    await page.waitForTimeout(3000);
    expect(sent).toHaveLength(1);
  } finally {
    await own.dispose();
  }
});

test('a tap whose answer is lost on the way is sent again with its key and counted once', async ({ page, service, signedIn }) => {
  const { id } = await service.createCounter(signedIn.token, 'Lost answer');
  await page.reload();
  const card = page.getByRole('article', { name: 'Lost answer' });
  // The first send reaches the service and is stored; its answer never reaches the page.
  const keys: string[] = [];
  let cut = true;
  await page.route('**/increment', async (route) => {
    keys.push(route.request().headers()['idempotency-key'] ?? '');
    if (!cut) return route.continue();
    cut = false;
    await route.fetch();
    await route.abort('connectionreset');
  });
  await card.getByRole('button', { name: 'Add 1 to Lost answer' }).click();
  await expect(page.getByRole('status')).toContainText('+1 on Lost answer.', { timeout: 30_000 });
  await expect(card.getByText(/waits? to be sent/)).toHaveCount(0);
  expect(keys).toHaveLength(2);
  expect(keys[0]).toMatch(/^[0-9a-f-]{32,36}$/);
  expect(keys[1]).toBe(keys[0]);
  const response = await fetch(`${service.url}/api/v1/counters/${id}`, { headers: { Authorization: `Bearer ${signedIn.token}` } });
  expect(((await response.json()) as { total_value: number }).total_value).toBe(1);
  await expect(card.locator('dl > div').first().locator('dd')).toHaveText('1');
});

test('without IndexedDB a tap is sent at once as before, and an outage says taps cannot be kept', async ({ page }, info) => {
  await page.addInitScript(() => Object.defineProperty(window, 'indexedDB', { value: undefined }));
  const own = await Service.create();
  try {
    const session = await own.register(`noidb${process.pid}${info.project.name}`);
    await own.createCounter(session.token, 'Plain');
    await page.goto(`${own.url}/login`);
    await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
    await page.goto(`${own.url}/`);
    const plain = page.getByRole('article', { name: 'Plain' });
    const today = plain.locator('dl > div').first().locator('dd');
    await plain.getByRole('button', { name: 'Add 1 to Plain' }).click();
    await expect(today).toHaveText('1');
    await own.stop();
    await plain.getByRole('button', { name: 'Add 1 to Plain' }).click();
    await expect(page.getByRole('status')).toContainText('Taps cannot be kept on this device');
    await expect(today).toHaveText('1');
  } finally {
    await own.dispose();
  }
});

test('with the service stopped every other action says so, keeps what was typed, and recovers on retry', async ({ page }, info) => {
  const own = await Service.create();
  try {
    const session = await own.register(`stopped${process.pid}${info.project.name}`);
    await own.createCounter(session.token, 'Water');
    await page.goto(`${own.url}/login`);
    await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
    await page.goto(`${own.url}/`);
    await expect(page.getByRole('article', { name: 'Water' })).toBeVisible();
    await own.stop();

    await page.getByRole('button', { name: '+ New counter' }).click();
    const create = page.getByRole('region', { name: 'New counter' });
    await create.getByLabel('Name').fill('Typed while offline');
    await create.getByLabel('Description').fill('kept <i>as typed</i>');
    await create.getByRole('button', { name: 'Create counter' }).click();
    await expect(create.getByRole('alert')).toHaveText('Cannot reach the service. Check your connection and try again.');
    await expect(create.getByLabel('Name')).toHaveValue('Typed while offline');
    await expect(create.getByLabel('Description')).toHaveValue('kept <i>as typed</i>');
    await expect(create.getByRole('button', { name: 'Create counter' })).toBeEnabled();

    await page.getByLabel('Search counters').fill('wat');
    const problem = page.getByRole('alert').filter({ hasText: 'Your counters could not be loaded.' });
    await expect(problem).toBeVisible();
    await problem.getByRole('button', { name: 'Retry' }).click();
    await expect(problem).toBeVisible();

    await own.start();
    await problem.getByRole('button', { name: 'Retry' }).click();
    await expect(page.getByRole('article', { name: 'Water' })).toBeVisible();
    await create.getByRole('button', { name: 'Create counter' }).click();
    await page.getByLabel('Search counters').fill('');
    await expect(page.getByRole('article', { name: 'Typed while offline' })).toBeVisible();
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

  // A server error stores nothing, so the tap waits and is sent again; a refusal is dropped.
  const shapes = page.getByRole('article', { name: 'Shapes' });
  const today = shapes.locator('dl > div').first().locator('dd');
  await page.route('**/api/v1/counters/*/increment', (route) => route.fulfill({ status: 503, body: '' }));
  await shapes.getByRole('button', { name: 'Add 1 to Shapes' }).click();
  await expect(shapes.getByText('1 change waits to be sent')).toBeVisible();
  await expect(today).toHaveText('1');
  await page.unroute('**/api/v1/counters/*/increment');
  await expect(shapes.getByText('1 change waits to be sent')).toHaveCount(0, { timeout: 30_000 });
  await expect(today).toHaveText('1');
  await page.route('**/api/v1/counters/*/increment', (route) =>
    route.fulfill({ status: 400, body: '{"error":"value must not be zero"}', contentType: 'application/json' }),
  );
  await shapes.getByRole('button', { name: 'Add 1 to Shapes' }).click();
  await expect(page.getByRole('status')).toContainText('+1 on Shapes was not saved: Enter a whole number other than 0');
  await expect(today).toHaveText('1');
});
