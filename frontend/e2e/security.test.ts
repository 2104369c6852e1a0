import { test, expect, signIn, axeViolations } from './fixtures';
import { call } from './api';

// Waits that follow a password check or a new hash, each a bcrypt hash at cost 14.
const HASHED = { timeout: 60_000 };
const PASSWORD = 'secret-password';
// How soon every instance and thread of the service refuses the tokens issued before a
// password change or a deletion.
const REFUSED_WITHIN_MS = 5_500;

let serial = 0;
const fresh = (project: string) => `sec${process.pid}${project.slice(0, 1)}${++serial}`;

// Polls until the service refuses `token` (it may take a few seconds to learn of a change).
async function expectRefused(service: Parameters<typeof call>[0], token: string): Promise<void> {
  await expect.poll(async () => (await call(service, 'GET', '/auth/me', token)).status, { timeout: 15_000 }).toBe(401);
}

test('a password is changed from the settings page; older tokens are refused, the page goes on', async ({
  page,
  service,
}, info) => {
  const name = fresh(info.project.name);
  const session = await service.register(name);
  const other = (await call(service, 'POST', '/auth/login', null, { username: name, password: PASSWORD })).body.token;
  await signIn(page, session);
  await page.getByRole('link', { name: 'Settings' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'Settings' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Settings' })).toHaveAttribute('aria-current', 'page');
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    expect(await axeViolations(page)).toEqual([]);
  }
  const form = page.getByRole('form', { name: 'Password' });

  await form.getByLabel('Current password').fill(PASSWORD);
  await form.getByLabel('New password').fill('short');
  await form.getByRole('button', { name: 'Change password' }).click();
  await expect(form.getByRole('alert')).toHaveText('The new password must have at least 6 characters.');

  await form.getByLabel('Current password').fill('not-the-password');
  await form.getByLabel('New password').fill('a-new-password');
  await form.getByRole('button', { name: 'Change password' }).click();
  await expect(form.getByRole('alert')).toHaveText('The current password is wrong.', HASHED);
  await expect(page).toHaveURL(/\/settings$/);

  await form.getByLabel('Current password').fill(PASSWORD);
  await form.getByRole('button', { name: 'Change password' }).click();
  await expect(form.getByText('Your password was changed.')).toBeVisible(HASHED);
  await expect(form.getByLabel('Current password')).toHaveValue('');

  // The session of this page goes on with the new token; the old ones stop working.
  await expectRefused(service, session.token);
  await expectRefused(service, other);
  await page.getByRole('link', { name: 'Quorrel' }).click();
  await expect(page.getByText('No counters yet.')).toBeVisible();
  await page.reload();
  await expect(page.getByText('No counters yet.')).toBeVisible();

  await page.getByRole('button', { name: 'Log out' }).click();
  const login = page.getByRole('form', { name: 'Log in' });
  await login.getByLabel('User name').fill(name);
  await login.getByLabel('Password').fill('a-new-password');
  await login.getByRole('button', { name: 'Log in' }).click();
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible(HASHED);
});

test('an account is deleted after its name is typed and its password given', async ({ page, context, service }, info) => {
  const name = fresh(info.project.name);
  const session = await service.register(name);
  await service.createCounter(session.token, 'Soon gone');
  await signIn(page, session);
  const second = await context.newPage();
  await second.goto('/');
  await expect(second.getByRole('article', { name: 'Soon gone' })).toBeVisible();
  await page.goto('/settings');
  const form = page.getByRole('form', { name: 'Delete account' });
  const remove = form.getByRole('button', { name: 'Delete account' });
  await expect(remove).toBeDisabled();
  await form.getByLabel('Password').fill('not-the-password');
  await form.getByLabel(`Type your user name, ${name}, to confirm`).fill(name.toUpperCase());
  await expect(remove).toBeDisabled();
  await form.getByLabel(`Type your user name, ${name}, to confirm`).fill(name);
  await remove.click();
  await expect(form.getByRole('alert')).toHaveText('The password is wrong.', HASHED);
  expect((await call(service, 'GET', '/counters', session.token)).status).toBe(200);

  await form.getByLabel('Password').fill(PASSWORD);
  await remove.click();
  await expect(page.getByRole('heading', { name: 'Log in' })).toBeVisible(HASHED);
  await expect(page.getByRole('alert')).toHaveText('Your account was deleted.');
  await expect(second.getByRole('alert')).toHaveText('Your account was deleted in another tab.');
  expect(await page.evaluate(() => localStorage.getItem('quorrel.session'))).toBeNull();
  await expectRefused(service, session.token);
  const again = await call(service, 'POST', '/auth/login', null, { username: name, password: PASSWORD });
  expect(again.status).toBe(401);
});

test('a session whose token is refused meanwhile ends plainly at the next request, over the page', async ({
  page,
  context,
  service,
}, info) => {
  const name = fresh(info.project.name);
  const session = await service.register(name);
  await service.createCounter(session.token, 'Steps');
  await signIn(page, session);
  await expect(page.getByRole('article', { name: 'Steps' })).toBeVisible();
  const second = await context.newPage();
  await second.goto('/settings');
  await expect(second.getByRole('heading', { level: 1, name: 'Settings' })).toBeVisible();

  // The password is changed elsewhere (another device), which ends this page's session.
  const elsewhere = await call(service, 'POST', '/auth/login', null, { username: name, password: PASSWORD });
  const changedAt = Date.now();
  const changed = await call(service, 'PUT', '/auth/me/password', elsewhere.body.token, {
    current_password: PASSWORD,
    new_password: 'changed-elsewhere',
  });
  expect(changed.status).toBe(200);
  expect(typeof changed.body.token).toBe('string');
  await expectRefused(service, session.token);
  // Each of the service's threads learns of the change on its own, all within 5 seconds; the
  // page's connection may be served by another thread than the check above.
  await new Promise((done) => setTimeout(done, Math.max(0, changedAt + REFUSED_WITHIN_MS - Date.now())));

  await page.getByRole('button', { name: 'Add 1 to Steps' }).click();
  const relogin = page.getByRole('dialog', { name: 'Log in again' });
  await expect(relogin).toBeVisible();
  await expect(relogin.locator('.notice')).toContainText('Your session is no longer accepted');
  // Nothing else speaks of the refused increment.
  await expect(page.getByRole('status')).not.toContainText('was not saved');
  expect(await page.evaluate(() => localStorage.getItem('quorrel.session'))).toBeNull();
  // The other tab says the same.
  await expect(second.getByRole('alert')).toHaveText('Your session has ended. Please log in again.');
});
