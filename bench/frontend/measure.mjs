// Measures the built front end: gzip sizes of its scripts and styles, and page loads of a
// dashboard with 100 counters against a running service (the URL given as the first argument).
import { createRequire } from 'node:module';
import { readdirSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const frontend = join(root, 'frontend');
const require = createRequire(join(frontend, 'package.json'));
const { chromium } = require('@playwright/test');

const [base, roundsText = '15'] = process.argv.slice(2);
const rounds = Number(roundsText);
const COUNTERS = 100;

function sizes() {
  const dir = join(frontend, 'build', 'static');
  const index = readFileSync(join(frontend, 'build', 'index.html'), 'utf8');
  const rows = readdirSync(dir)
    .filter((f) => /\.(js|css)$/.test(f))
    .map((file) => {
      const bytes = readFileSync(join(dir, file));
      return { file, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, initial: index.includes(file) };
    });
  const sum = (list, key) => list.reduce((s, r) => s + r[key], 0);
  console.log('| file | loaded | bytes | gzip bytes |\n|---|---|---:|---:|');
  for (const r of rows) console.log(`| ${r.file} | ${r.initial ? 'with the page' : 'on a counter page'} | ${r.raw} | ${r.gzip} |`);
  const initial = rows.filter((r) => r.initial);
  console.log(`| all JS and CSS | | ${sum(rows, 'raw')} | ${sum(rows, 'gzip')} (${(sum(rows, 'gzip') / 1024).toFixed(1)} KiB) |`);
  console.log(`| loaded with the page | | ${sum(initial, 'raw')} | ${sum(initial, 'gzip')} (${(sum(initial, 'gzip') / 1024).toFixed(1)} KiB) |\n`);
}

async function api(path, body, token) {
  const response = await fetch(base + '/api/v1' + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.json();
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

function chromiumPath() {
  if (process.env.QUORREL_CHROMIUM) return process.env.QUORREL_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Records, inside the page, when the last card's +1 button exists: the dashboard is drawn. Then
// also when the frame that shows the cards has been painted (a task after its animation frame).
function watchCards(count) {
  const observer = new MutationObserver(() => {
    if (document.querySelectorAll('.cards > li button.plus').length >= count) {
      window.__drawnAt = performance.now();
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__paintedAt = performance.now())));
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

async function loads() {
  const session = await api('/auth/register', { username: 'benchuser', email: 'bench@example.com', password: 'bench-password' });
  for (let i = 0; i < COUNTERS; i++) {
    await api('/counters', { name: `Counter ${String(i + 1).padStart(3, '0')}`, description: i % 3 ? '' : 'a counter with a description' }, session.token);
  }
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const results = {
    cold: { drawn: [], painted: [], tap: [], script: [], list: [] },
    warm: { drawn: [], painted: [], tap: [], script: [], list: [] },
  };
  try {
    for (let round = 0; round < rounds; round++) {
      // Cold: a new browser context, so nothing is cached; warm: the same page loaded again.
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.addInitScript({ content: `(${watchCards})(${COUNTERS})` });
      await context.addInitScript({ content: `localStorage.setItem('quorrel.session', ${JSON.stringify(JSON.stringify(session))})` });
      const page = await context.newPage();
      for (const kind of ['cold', 'warm']) {
        if (kind === 'cold') await page.goto(base + '/');
        else await page.reload();
        await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 10_000 });
        // Then a tap on the first card: the time until its Today total reads one more.
        const tap = await page.evaluate(async () => {
          const card = document.querySelector('.cards > li article');
          const today = card.querySelector('.totals dd');
          const before = Number(today.textContent);
          const start = performance.now();
          card.querySelector('button.plus').click();
          while (Number(today.textContent) !== before + 1) await new Promise((r) => requestAnimationFrame(r));
          return performance.now() - start;
        });
        const marks = await page.evaluate(() => {
          const resources = performance.getEntriesByType('resource');
          const script = resources.find((r) => /\/static\/index-.*\.js$/.test(r.name));
          const list = resources.find((r) => /\/api\/v1\/counters$/.test(r.name));
          return { drawn: window.__drawnAt, painted: window.__paintedAt, script: script ? script.responseEnd : NaN, list: list ? list.responseEnd : NaN };
        });
        results[kind].drawn.push(marks.drawn);
        results[kind].painted.push(marks.painted);
        results[kind].script.push(marks.script);
        results[kind].list.push(marks.list);
        results[kind].tap.push(tap);
      }
      await context.close();
    }
  } finally {
    await browser.close();
  }
  console.log(`Navigation to a drawn dashboard of ${COUNTERS} counters (ms from navigation start), ${rounds} loads each:\n`);
  console.log(
    '| load | drawn, median | p90 | max | painted, median | script received, median | list received, median | tap to shown +1, median |\n|---|---:|---:|---:|---:|---:|---:|---:|',
  );
  for (const [kind, r] of Object.entries(results)) {
    const f = (v) => v.toFixed(0);
    console.log(
      `| ${kind} | ${f(quantile(r.drawn, 0.5))} | ${f(quantile(r.drawn, 0.9))} | ${f(Math.max(...r.drawn))} | ${f(quantile(r.painted, 0.5))} | ${f(quantile(r.script, 0.5))} | ${f(quantile(r.list, 0.5))} | ${quantile(r.tap, 0.5).toFixed(1)} |`,
    );
  }
  const load = (await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ');
  console.log(`\nLoad average at the end: ${load} on ${(await import('node:os')).cpus().length} cores.`);
}

sizes();
await loads();
