import { test, expect } from './fixtures';
import { createHmac } from 'node:crypto';

// A token signed with the test service's secret for the user, expiring `expiresIn` seconds from now.
function signedToken(userId: number, expiresIn: number): string {
  const part = (value: object) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ user_id: userId, username: 'late', exp: now + expiresIn, iat: now - 7200 })}`;
  return `${body}.${createHmac('sha256', 'browser-test-secret').update(body).digest('base64url')}`;
}

// Waits that follow a registration or a log-in, each a bcrypt hash at cost 14 on the service.
const HASHED = { timeout: 60_000 };

let serial = 0;
const fresh = (project: string) => `acct${process.pid}${project.slice(0, 1)}${++serial}`;

test('register, keep the session across reloads and tabs, log out everywhere', async ({ page, context }, info) => {
  const name = fresh(info.project.name);
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  const register = page.getByRole('form', { name: 'Create an account' });
  await register.getByLabel('User name').fill(name);
  await register.getByLabel('E-mail').fill(`${name}@example.com`);
  await register.getByLabel('Password').fill('secret-password');
  await register.getByRole('button', { name: 'Create account' }).click();
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible(HASHED);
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

test('the service’s own texts stand beside the form, and what was typed stays', async ({ page, service }, info) => {
  const taken = fresh(info.project.name);
  await service.register(taken);
  await page.goto('/login');

  const register = page.getByRole('form', { name: 'Create an account' });
  const cases = [
    { username: taken, email: 'other@example.com', error: 'Username or email already exists' },
    {
      username: 'ab',
      email: 'ab@example.com',
      error: "Key: 'RegisterRequest.Username' Error:Field validation for 'Username' failed on the 'min' tag",
    },
  ];
  for (const c of cases) {
    await register.getByLabel('User name').fill(c.username);
    await register.getByLabel('E-mail').fill(c.email);
    await register.getByLabel('Password').fill('secret-password');
    await register.getByRole('button', { name: 'Create account' }).click();
    await expect(register.getByRole('alert')).toHaveText(c.error, HASHED);
    await expect(register.getByLabel('User name')).toHaveValue(c.username);
    await expect(register.getByLabel('E-mail')).toHaveValue(c.email);
  }

  const login = page.getByRole('form', { name: 'Log in' });
  await login.getByLabel('User name').fill(taken);
  await login.getByLabel('Password').fill('wrong-password');
  await login.getByRole('button', { name: 'Log in' }).click();
  await expect(login.getByRole('alert')).toHaveText('Invalid credentials', HASHED);
  await expect(login.getByLabel('User name')).toHaveValue(taken);
  await expect(login.getByRole('button', { name: 'Log in' })).toBeEnabled();
});

test('a rejected or expired token leads back to log-in with a message', async ({ page, service }, info) => {
  const { user } = await service.register(fresh(info.project.name));
  const cases = [
    { name: 'a token signed here, still valid', token: signedToken(user.id, 3600), accepted: true },
    { name: 'a token that is none', token: 'not.a.token', accepted: false },
    { name: 'the same signature, expired an hour ago', token: signedToken(user.id, -3600), accepted: false },
  ];
  for (const c of cases) {
    await test.step(c.name, async () => {
      await page.goto('/login');
      await page.evaluate((session) => localStorage.setItem('quorrel.session', JSON.stringify(session)), {
        token: c.token,
        user,
      });
      await page.goto('/');
      if (c.accepted) {
        await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();
        await expect(page.getByText('No counters yet.')).toBeVisible();
        return;
      }
      await expect(page).toHaveURL(/\/login$/);
      await expect(page.getByRole('alert').first()).toContainText('Your session has ended');
      await expect(page.getByRole('heading', { name: 'Log in' })).toBeVisible();
      expect(await page.evaluate(() => localStorage.getItem('quorrel.session'))).toBeNull();
    });
  }
});
