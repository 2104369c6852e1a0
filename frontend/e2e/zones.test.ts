import { test, expect, signIn, axeViolations, registerThroughForm, HASHED } from './fixtures';
import { call, dayIn, pageDay, pageTime, setZone, zoneOf } from './api';

let serial = 0;
const fresh = (project: string) => `tz${process.pid}${project.slice(0, 1)}${++serial}`;

test.describe('in a browser on India time', () => {
  test.use({ timezoneId: 'Asia/Kolkata' });

  test('registration takes the browser’s zone, and the settings page changes it', async ({ page, service }, info) => {
    const name = fresh(info.project.name);
    await page.goto('/login');
    await registerThroughForm(page, name);
    const token = await page.evaluate(() => JSON.parse(localStorage.getItem('quorrel.session')!).token);
    // Chromium may name the zone by its older alias (Asia/Calcutta); the service takes either.
    const local = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(['Asia/Kolkata', 'Asia/Calcutta']).toContain(local);
    expect(await zoneOf(service, token)).toBe(local);
    // The zones agree, so nothing is offered.
    await expect(page.getByText('counts days in')).toHaveCount(0);

    await page.getByRole('link', { name: 'Settings' }).click();
    const zone = page.getByRole('form', { name: 'Time zone' });
    const choice = zone.getByRole('combobox', { name: 'Time zone' });
    await expect(choice).toHaveValue(local);
    await expect(zone.getByRole('button', { name: 'Save time zone' })).toBeDisabled();
    await choice.selectOption('Pacific/Kiritimati');
    await zone.getByRole('button', { name: 'Save time zone' }).click();
    await expect(page.getByRole('status')).toContainText('Your days are now counted in Pacific/Kiritimati time.');
    expect(await zoneOf(service, token)).toBe('Pacific/Kiritimati');
    await page.reload();
    await expect(choice).toHaveValue('Pacific/Kiritimati');

    // A zone the service does not know (sent as if chosen) is refused, and nothing changes.
    await page.route('**/api/v1/auth/me/settings', (route) =>
      route.request().method() === 'PUT'
        ? route.continue({ postData: JSON.stringify({ time_zone: 'Mars/Olympus_Mons' }) })
        : route.continue(),
    );
    await choice.selectOption('Europe/Paris');
    await zone.getByRole('button', { name: 'Save time zone' }).click();
    await expect(zone.getByRole('alert')).toHaveText('Choose a time zone from the list.');
    await page.unroute('**/api/v1/auth/me/settings');
    expect(await zoneOf(service, token)).toBe('Pacific/Kiritimati');

    // The browser's own zone is one click away.
    await zone.getByRole('button', { name: `Use this browser’s zone (${local.replace(/_/g, ' ')})` }).click();
    await expect(choice).toHaveValue(local);
    await zone.getByRole('button', { name: 'Save time zone' }).click();
    await expect(zone.getByRole('button', { name: 'Save time zone' })).toBeDisabled();
    expect(await zoneOf(service, token)).toBe(local);
  });
});

test('a browser zone the service does not know leaves the account at UTC, and the registration goes on', async ({
  page,
  service,
}, info) => {
  const name = fresh(info.project.name);
  const sent: unknown[] = [];
  await page.route('**/api/v1/auth/register', (route) => {
    const body = route.request().postDataJSON();
    sent.push(body.time_zone);
    if (body.time_zone) body.time_zone = 'Mars/Olympus_Mons';
    return route.continue({ postData: JSON.stringify(body) });
  });
  await page.goto('/login');
  await registerThroughForm(page, name);
  expect(sent).toEqual([await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), undefined]);
  const token = await page.evaluate(() => JSON.parse(localStorage.getItem('quorrel.session')!).token);
  expect(await zoneOf(service, token)).toBe('UTC');
});

test.describe('in a browser on Paris time', () => {
  test.use({ timezoneId: 'Europe/Paris' });

  test('an account on UTC is offered the switch, quietly; keeping UTC is remembered', async ({ page, service }, info) => {
    const kept = await service.register(fresh(info.project.name));
    await signIn(page, kept);
    const offer = page.locator('.zone-offer');
    await expect(offer).toHaveText(/This browser is on Europe\/Paris time, and your account counts days in UTC time\./);
    await expect(page.getByRole('dialog')).toHaveCount(0);
    // The offer takes nothing from the page: the focus stays where it was, the page works.
    expect(await page.evaluate(() => document.activeElement?.closest('.zone-offer') ?? null)).toBeNull();
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      expect(await axeViolations(page)).toEqual([]);
    }
    await offer.getByRole('button', { name: 'Keep UTC' }).click();
    await expect(offer).toHaveCount(0);
    await page.reload();
    await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();
    await expect(offer).toHaveCount(0);
    expect(await zoneOf(service, kept.token)).toBe('UTC');

    // Straight after a log-in through the form, too.
    await page.getByRole('button', { name: 'Log out' }).click();
    const name = fresh(info.project.name);
    const switching = await service.register(name);
    const login = page.getByRole('form', { name: 'Log in' });
    await login.getByLabel('User name').fill(name);
    await login.getByLabel('Password').fill('secret-password');
    await login.getByRole('button', { name: 'Log in' }).click();
    await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible(HASHED);
    await offer.getByRole('button', { name: 'Switch to Europe/Paris' }).click();
    await expect(offer).toHaveCount(0);
    expect(await zoneOf(service, switching.token)).toBe('Europe/Paris');
    await page.goto('/settings');
    await expect(page.getByRole('combobox', { name: 'Time zone' })).toHaveValue('Europe/Paris');
  });
});

test.describe('in a browser on Pago Pago time (UTC−11)', () => {
  test.use({ timezoneId: 'Pacific/Pago_Pago' });

  test('the counter page dates everything by the account’s zone (UTC+14), not the browser’s', async ({
    page,
    service,
  }, info) => {
    const session = await service.register(fresh(info.project.name));
    await setZone(service, session.token, 'Pacific/Kiritimati');
    const { id } = await service.createCounter(session.token, 'Laps');
    await signIn(page, session);
    await page.getByRole('link', { name: 'Laps' }).click();
    await page.getByRole('button', { name: 'Add 1 to Laps' }).click();
    const entries = page.getByRole('region', { name: 'Entries' });
    await expect(entries.locator('tbody tr')).toHaveCount(1);

    // The two zones are 25 hours apart: their calendar days always differ.
    const today = dayIn('Pacific/Kiritimati');
    expect(today).not.toBe(dayIn('Pacific/Pago_Pago'));
    const [entry] = (await call(service, 'GET', `/counters/${id}/entries`, session.token)).body;
    expect(entry.date.slice(0, 10)).toBe(today);
    const row = entries.locator('tbody tr').first();
    await expect(row.locator('time')).toHaveAttribute('datetime', today);
    await expect(row.locator('time')).toHaveText(pageDay(today));
    await expect(row.getByRole('cell').nth(2)).toHaveText(pageTime(entry.created_at, 'Pacific/Kiritimati'));
    await expect(entries.getByRole('table')).toContainText('times in Pacific/Kiritimati');
    await expect(entries.getByLabel('To')).toHaveValue(today);

    const chart = page.getByRole('region', { name: 'Daily totals' });
    const reading = chart.locator('.chart-reading p').first();
    await expect(reading.locator('time')).toHaveAttribute('datetime', today);
    await expect(reading).toHaveText(`${pageDay(today)} (today): 1`);
    await expect(page.locator('.counter-page header dl')).toContainText('Today1');
  });
});
