import { test as base, expect, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { Service } from './service';

let users = 0;

interface Fixtures {
  // Uncaught errors and policy violations of the page, checked after each test.
  pageProblems: string[];
  // A fresh user, signed in on the page at the dashboard.
  signedIn: { token: string; name: string };
}

export const test = base.extend<Fixtures, { service: Service }>({
  service: [
    async ({}, use) => {
      const service = await Service.create();
      await use(service);
      await service.dispose();
    },
    { scope: 'worker', timeout: 60_000 },
  ],
  baseURL: async ({ service }, use) => use(service.url),
  pageProblems: [
    async ({ page }, use) => {
      const problems: string[] = [];
      page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
      page.on('console', (message) => {
        if (/Content Security Policy|Refused to/i.test(message.text())) problems.push(`policy: ${message.text()}`);
      });
      await use(problems);
      expect(problems, 'the page had no uncaught error and broke no policy').toEqual([]);
    },
    { auto: true },
  ],
  signedIn: async ({ page, service }, use, testInfo) => {
    const name = `u${process.pid}x${++users}${testInfo.project.name.slice(0, 1)}`;
    const session = await service.register(name);
    await signIn(page, session);
    await use({ token: session.token, name });
  },
});

export async function signIn(page: Page, session: unknown): Promise<void> {
  await storeSession(page, session);
  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible();
}

// Puts a session into the origin's storage from the health probe's answer, a document of the
// origin in which the app does not run. Written from a page of the app, it would be read behind
// that page's back: its next request would carry the new token and, were that one refused, end
// the session before the next page opened with it.
export async function storeSession(page: Page, session: unknown): Promise<void> {
  await page.goto('/health');
  await page.evaluate((value) => localStorage.setItem('quorrel.session', JSON.stringify(value)), session);
}

// Waits that follow a registration or a log-in, each a bcrypt hash at cost 14 on the service.
export const HASHED = { timeout: 60_000 };

// Registers `name` through the log-in page's form, as a person would, and waits for the
// dashboard it leads to.
export async function registerThroughForm(page: Page, name: string): Promise<void> {
  const register = page.getByRole('form', { name: 'Create an account' });
  await register.getByLabel('User name').fill(name);
  await register.getByLabel('E-mail').fill(`${name}@example.com`);
  await register.getByLabel('Password').fill('secret-password');
  await register.getByRole('button', { name: 'Create account' }).click();
  await expect(page.getByRole('heading', { name: 'Your counters' })).toBeVisible(HASHED);
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The accessibility violations of the page as it stands, of any impact.
export async function axeViolations(page: Page): Promise<string[]> {
  // Evaluated through the debugging protocol, which the page's script policy does not govern.
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (ctx: Document, o: object) => Promise<any> } }).axe;
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v: any) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n: any) => n.target.join(' ')).slice(0, 3),
    }));
  });
  return violations.map((v: { id: string; impact: string; nodes: string[] }) => `${v.impact} ${v.id}: ${v.nodes.join(', ')}`);
}

export { expect };
