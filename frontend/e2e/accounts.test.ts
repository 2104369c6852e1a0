import { test, expect, storeSession, registerThroughForm, HASHED } from './fixtures';
import { createHmac } from 'node:crypto';

// A token signed with the test service's secret for the user, expiring `expiresIn` seconds from now.
function signedToken(userId: number, expiresIn: number): string {
  const part = (value: object) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ user_id: userId, username: 'late', exp: now + expiresIn, iat: now - 7200 })}`;
  return `${body}.${createHmac('sha256', 'browser-test-secret').update(body).digest('base64url')}`;
}


let serial = 0;
const fresh = (project: string) => `acct${process.pid}${project.slice(0, 1)}${++serial}`;

test('register, keep the session across reloads and tabs, log out everywhere', async ({ page, context }, info) => {
  const name = fresh(info.project.name);
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  await registerThroughForm(page, name);
  await expect(page).toHaveURL(/\/$/);
  await expect(page.getByRole('banner')).toContainText(name);

  await page.reload();
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();

  const second = await context.newPage();
  await second.goto('/');
  await expect(second.getByRole('heading', { name: 'Your counters' })).toBeVisible();

  await page.getByRole('button', { name: 'Log out' }).click();
  await expect(page.getByRole('heading', { name: 'Log in' })).toBeVisible();
  await expect(page.getByRole('alert')).toHaveText('You are logged out.');
  await expect(second.getByRole('alert')).toHaveText('You were logged out in another tab.');
  await expect(second).toHaveURL(/\/login$/);

  const login = page.getByRole('form', { name: 'Log in' });
  await login.getByLabel('User name').fill(name);
  await login.getByLabel('Password').fill('secret-password');
  await login.getByLabel('Password').press('Enter');
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible(HASHED);
  await second.reload();
  await expect(second.getByRole('heading', { name: 'Your counters' })).toBeVisible();
});

test('registration and log-in mistakes are told in plain words at their field', async ({ page, service }, info) => {
  const taken = fresh(info.project.name);
  await service.register(taken);
  await page.goto('/login');
  const register = page.getByRole('form', { name: 'Create an account' });
  const username = register.getByLabel('User name');
  const email = register.getByLabel('E-mail');
  const password = register.getByLabel('Password');
  const submit = register.getByRole('button', { name: 'Create account' });

  // Nothing typed: each field says what it needs, and focus goes to the first.
  await submit.click();
  await expect(username).toBeFocused();
  for (const [field, text] of [
    [username, 'Enter a user name. 3 to 50 characters.'],
    [email, 'Enter your e-mail address.'],
    [password, 'Enter a password. At least 6 characters.'],
  ] as const) {
    await expect(field).toHaveAttribute('aria-invalid', 'true');
    await expect(field).toHaveAccessibleDescription(text);
  }
  // A field's message goes as soon as that field changes, and only that field's.
  await username.fill(taken);
  await expect(username).not.toHaveAttribute('aria-invalid');
  await expect(username).toHaveAccessibleDescription('3 to 50 characters.');
  await expect(email).toHaveAttribute('aria-invalid', 'true');

  const cases = [
    { name: 'a two-letter name, checked here', username: 'ab', email: 'ab@example.com', field: username, text: 'Use at least 3 characters for the user name.' },
    { name: 'a domain without a dot, checked here', username: 'abc', email: 'abc@localhost', field: email, text: 'Enter a whole e-mail address, such as name@example.com.' },
    { name: 'an address the service refuses', username: 'abcd', email: 'abcd@1.2.3.4', field: email, text: 'Enter a whole e-mail address, such as name@example.com.' },
    { name: 'a name already taken', username: taken, email: 'other@example.com', field: username, text: 'That user name or e-mail address already has an account. Choose another, or log in.' },
  ];
  for (const c of cases) {
    await test.step(c.name, async () => {
      await username.fill(c.username);
      await email.fill(c.email);
      await password.fill('secret-password');
      await submit.click();
      await expect(c.field).toHaveAccessibleDescription(new RegExp('^' + c.text.replace(/\./g, '\\.')), HASHED);
      await expect(c.field).toHaveAttribute('aria-invalid', 'true');
      await expect(c.field).toBeFocused();
      await expect(register.getByText(/Key: '|Error:Field validation/)).toHaveCount(0);
      await expect(username).toHaveValue(c.username);
      await expect(email).toHaveValue(c.email);
    });
  }

  const login = page.getByRole('form', { name: 'Log in' });
  await login.getByLabel('User name').fill(taken);
  await login.getByLabel('Password').fill('wrong-password');
  await login.getByRole('button', { name: 'Log in' }).click();
  await expect(login.getByLabel('Password')).toHaveAccessibleDescription('The user name or the password is not right.', HASHED);
  await expect(login.getByLabel('Password')).toBeFocused();
  await expect(login.getByLabel('User name')).toHaveValue(taken);
  await expect(login.getByRole('button', { name: 'Log in' })).toBeEnabled();
});

test('a refused or expired token says so in words', async ({ page, service }, info) => {
  const { user } = await service.register(fresh(info.project.name));
  const cases = [
    { name: 'a token signed here, still valid', token: signedToken(user.id, 3600), text: null },
    { name: 'a token that is none', token: 'not.a.token', text: 'Your session is no longer accepted' },
    { name: 'the same signature, expired an hour ago', token: signedToken(user.id, -3600), text: 'Your session expired on ' },
  ];
  for (const c of cases) {
    await test.step(c.name, async () => {
      await storeSession(page, { token: c.token, user });
      await page.goto('/');
      if (!c.text) {
        await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();
        await expect(page.getByText('No counters yet.')).toBeVisible();
        return;
      }
      await expect(page.locator('.notice').getByText(c.text)).toBeVisible();
      await expect(page.getByText(/Invalid token|\(Invalid/)).toHaveCount(0);
      await expect(page.getByRole('form', { name: /^Log in/ })).toBeVisible();
      expect(await page.evaluate(() => localStorage.getItem('quorrel.session'))).toBeNull();
    });
  }
});

test('an expired session on a counter’s address logs in back to that counter', async ({ page, service }, info) => {
  const session = await service.register(fresh(info.project.name));
  const { id } = await service.createCounter(session.token, 'Bookmarked');
  await storeSession(page, { token: signedToken(session.user.id, -60), user: session.user });
  await page.goto(`/counters/${id}`);
  await expect(page.getByRole('alert')).toContainText('Your session expired on ');
  await expect(page).toHaveURL(new RegExp(`/counters/${id}$`));
  const login = page.getByRole('form', { name: 'Log in' });
  await login.getByLabel('User name').fill(session.user.username);
  await login.getByLabel('Password').fill('secret-password');
  await login.getByLabel('Password').press('Enter');
  await expect(page.getByRole('heading', { level: 1, name: 'Bookmarked' })).toBeFocused(HASHED);
  await expect(page).toHaveURL(new RegExp(`/counters/${id}$`));
});

test('a session that ends in the middle of use keeps the page, what was typed and the tap', async ({ page, service }, info) => {
  const session = await service.register(fresh(info.project.name));
  const { id } = await service.createCounter(session.token, 'Mid-use');
  await storeSession(page, session);
  await page.goto(`/counters/${id}`);
  await expect(page.getByRole('heading', { level: 1, name: 'Mid-use' })).toBeVisible();
  const amount = page.getByLabel('Amount', { exact: true });
  await amount.fill('7');

  // The token runs out while the page is open; the next tap meets the refusal.
  await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), {
    token: signedToken(session.user.id, -5),
    user: session.user,
  });
  await page.getByRole('button', { name: 'Add 1 to Mid-use' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog).toContainText('Your session expired on ');
  await expect(dialog.getByLabel('User name')).toHaveValue(session.user.username);
  await expect(dialog.getByLabel('Password')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeVisible();
  await dialog.getByLabel('Password').fill('secret-password');
  await dialog.getByLabel('Password').press('Enter');
  await expect(dialog).toHaveCount(0, HASHED);

  await expect(page).toHaveURL(new RegExp(`/counters/${id}$`));
  await expect(amount).toHaveValue('7');
  await page.getByRole('button', { name: 'Add amount to Mid-use' }).click();
  await expect(amount).toHaveValue('');
  const totals = page.locator('.counter-page header dl');
  await expect(totals).toContainText('All time8');
  const renewed = (await page.evaluate(() => JSON.parse(localStorage.getItem('quorrel.session')!))) as { token: string };
  const response = await fetch(`${service.url}/api/v1/counters/${id}`, { headers: { Authorization: `Bearer ${renewed.token}` } });
  expect(((await response.json()) as { total_value: number }).total_value).toBe(8);
});
