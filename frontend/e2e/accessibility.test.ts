import { test, expect, axeViolations } from './fixtures';
import { psql } from './service';
import type { Page } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

// QUORREL_SCREENSHOTS names a folder for the README's pictures; without it none are written.
async function picture(page: Page, name: string): Promise<void> {
  const folder = process.env.QUORREL_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`), fullPage: false });
}

// The page fits its width: nothing sticks out sideways.
async function expectNoSidewaysScroll(page: Page): Promise<void> {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  expect(overflow).toBeLessThanOrEqual(0);
}

for (const scheme of ['light', 'dark'] as const) {
  test(`every page passes the accessibility scan in ${scheme} mode`, async ({ page, service }, info) => {
    await page.emulateMedia({ colorScheme: scheme });
    const tag = `${info.project.name}-${scheme}`;
    await page.goto('/login');
    await expect(page.getByRole('heading', { name: 'Log in' })).toBeVisible();
    expect(await axeViolations(page)).toEqual([]);
    await picture(page, `login-${tag}`);
    // Mistakes told at their fields.
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page.getByLabel('E-mail')).toHaveAttribute('aria-invalid', 'true');
    expect(await axeViolations(page)).toEqual([]);

    const session = await service.register(`a11y${process.pid}${tag.replace(/-/g, '')}`);
    const names = ['Coffee ☕', 'Push-ups', '<script>alert(1)</script>', 'A very long counter name '.repeat(4).slice(0, 100)];
    const ids: number[] = [];
    for (const name of names) ids.push((await service.createCounter(session.token, name, name === 'Push-ups' ? 'Sets of ten, morning and evening' : '')).id);
    psql(
      service.dbUrl,
      `INSERT INTO counter_entries (counter_id, value, date) SELECT ${ids[0]}, (d % 5) + 1, CURRENT_DATE - d FROM generate_series(0, 40, 2) d`,
    );
    await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
    await page.goto('/');
    await expect(page.getByRole('article')).toHaveCount(names.length);
    expect(await axeViolations(page)).toEqual([]);
    await expectNoSidewaysScroll(page);
    await picture(page, `dashboard-${tag}`);

    await page.getByRole('link', { name: 'Coffee ☕' }).click();
    await expect(page.locator('.chart canvas')).toHaveCount(1);
    await picture(page, `counter-${tag}`);
    await page.getByText('Daily totals as a table').click();
    expect(await axeViolations(page)).toEqual([]);
    await expectNoSidewaysScroll(page);

    await page.getByRole('button', { name: 'Rename' }).click();
    await page.getByLabel('Name', { exact: true }).fill(' ');
    await page.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByLabel('Name', { exact: true })).toHaveAttribute('aria-invalid', 'true');
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');

    await page.goBack();
    await page.getByRole('button', { name: 'More for Push-ups' }).click();
    await expect(page.getByRole('button', { name: 'Rename Push-ups' })).toBeVisible();
    expect(await axeViolations(page)).toEqual([]);
    await page.getByRole('button', { name: 'Delete Push-ups' }).click();
    await expect(page.getByRole('dialog')).toBeVisible();
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '+ New counter' }).click();
    await page.getByRole('button', { name: 'Create counter' }).click();
    await expect(page.getByRole('region', { name: 'New counter' }).getByLabel('Name')).toHaveAttribute('aria-invalid', 'true');
    expect(await axeViolations(page)).toEqual([]);

    // The session ends while the page is open: the log-in dialog over it.
    await page.evaluate(() => {
      const kept = JSON.parse(localStorage.getItem('quorrel.session')!);
      localStorage.setItem('quorrel.session', JSON.stringify({ ...kept, token: 'not.a.token' }));
    });
    await page.getByRole('button', { name: 'Add 1 to Coffee ☕' }).click();
    await expect(page.getByRole('dialog', { name: 'Log in again' })).toBeVisible();
    expect(await axeViolations(page)).toEqual([]);
  });
}

test('the layout holds from 320 to 1440 pixels wide', async ({ page, signedIn, service }) => {
  await service.createCounter(signedIn.token, 'W'.repeat(100), 'x'.repeat(500));
  await service.createCounter(signedIn.token, '🍵'.repeat(50));
  for (const width of [320, 768, 1440]) {
    await page.setViewportSize({ width, height: 800 });
    await page.goto('/');
    await expect(page.getByRole('article')).toHaveCount(2);
    await expectNoSidewaysScroll(page);
    const plus = page.getByRole('button', { name: /^Add 1 to W/ });
    const box = await plus.boundingBox();
    expect(box && box.x + box.width).toBeLessThanOrEqual(width);
  }
});

test('the page carries its policy, icon and manifest', async ({ page, request }) => {
  await page.goto('/login');
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  expect(policy).toContain("script-src 'self'");
  expect(policy).not.toContain('unsafe-inline');
  expect(await page.locator('script:not([src])').count()).toBe(0);
  const icon = await request.get((await page.locator('link[rel="icon"]').getAttribute('href'))!);
  expect(icon.headers()['content-type']).toContain('image/svg');
  const manifest = await request.get((await page.locator('link[rel="manifest"]').getAttribute('href'))!);
  expect((await manifest.json()).name).toBe('Quorrel');
});
