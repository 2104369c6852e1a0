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
    if (document.querySelectorAll('.cards > li button[aria-label^="Add 1 to"]').length >= count) {
      window.__drawnAt = performance.now();
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__paintedAt = performance.now())));
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

// Records, inside a counter's page, when its first view is complete: the chart drawn and the
// entries listed.
function watchCounterPage() {
  const complete = () =>
    document.querySelector('.chart canvas') &&
    document.querySelector('section[aria-labelledby="entries-title"]') &&
    !document.querySelector('section[aria-labelledby="entries-title"] .loading');
  const observer = new MutationObserver(() => {
    if (window.__viewAt === undefined && complete()) {
      window.__viewAt = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

async function loads() {
  // QUORREL_BENCH_TRACE=1 writes each load's step on standard error, to see where one stalls.
  const step = (text) => process.env.QUORREL_BENCH_TRACE && console.error('step', text);
  const session = await api('/auth/register', { username: 'benchuser', email: 'bench@example.com', password: 'bench-password' });
  let lastId = 0;
  for (let i = 0; i < COUNTERS; i++) {
    const counter = await api('/counters', { name: `Counter ${String(i + 1).padStart(3, '0')}`, description: i % 3 ? '' : 'a counter with a description' }, session.token);
    lastId = counter.id;
  }
  for (let i = 0; i < 20; i++) await api(`/counters/${lastId}/increment`, { value: i + 1 }, session.token);
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const results = {
    cold: { drawn: [], painted: [], tap: [], script: [], list: [] },
    warm: { drawn: [], painted: [], tap: [], script: [], list: [] },
  };
  const pageResults = {
    cold: { view: [], span: [], lastSent: [], reads: 0 },
    warm: { view: [], span: [], lastSent: [], reads: 0 },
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
        step(`${kind} dashboard ${round}`);
        await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 10_000 });
        step('painted');
        // Then a tap on the first card: the time until its Today total reads one more.
        const tap = await page.evaluate(async () => {
          const card = document.querySelector('.cards > li article');
          const today = card.querySelector('.totals dd');
          const before = Number(today.textContent.replace(/,/g, ''));
          const start = performance.now();
          card.querySelector('button[aria-label^="Add 1 to"]').click();
          while (!(Number(today.textContent.replace(/,/g, '')) >= before + 1)) {
            if (performance.now() - start > 5000) throw new Error(`the tap did not show: ${today.textContent} after ${before}; ${document.body.innerText.slice(0, 300)}`);
            await new Promise((r) => requestAnimationFrame(r));
          }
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
    // A counter's first view, cold and warm: its three reads, the chart and the entries.
    for (let round = 0; round < rounds; round++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.addInitScript({ content: `(${watchCounterPage})()` });
      await context.addInitScript({ content: `localStorage.setItem('quorrel.session', ${JSON.stringify(JSON.stringify(session))})` });
      const page = await context.newPage();
      for (const kind of ['cold', 'warm']) {
        if (kind === 'cold') await page.goto(`${base}/counters/${lastId}`);
        else await page.reload();
        step(`${kind} counter page ${round}`);
        await page.waitForFunction(() => window.__viewAt !== undefined, null, { timeout: 10_000 });
        const marks = await page.evaluate(() => {
          const reads = performance.getEntriesByType('resource').filter((r) => /\/api\/v1\/counters\/\d+/.test(r.name));
          return {
            view: window.__viewAt,
            reads: reads.length,
            // From the first read sent to the last answer in: one round trip when they go together.
            span: Math.max(...reads.map((r) => r.responseEnd)) - Math.min(...reads.map((r) => r.startTime)),
            lastSent: Math.max(...reads.map((r) => r.startTime)) - Math.min(...reads.map((r) => r.startTime)),
          };
        });
        pageResults[kind].view.push(marks.view);
        pageResults[kind].span.push(marks.span);
        pageResults[kind].lastSent.push(marks.lastSent);
        pageResults[kind].reads = marks.reads;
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
  console.log(`\nA counter's first view, its chart and entries drawn (ms from navigation start), ${rounds} loads each:\n`);
  console.log('| load | view drawn, median | p90 | reads | last read sent after the first, median | first read sent to last answer, median |\n|---|---:|---:|---:|---:|---:|');
  for (const [kind, r] of Object.entries(pageResults)) {
    const f = (v) => v.toFixed(0);
    console.log(`| ${kind} | ${f(quantile(r.view, 0.5))} | ${f(quantile(r.view, 0.9))} | ${r.reads} | ${f(quantile(r.lastSent, 0.5))} | ${f(quantile(r.span, 0.5))} |`);
  }
  const load = (await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ');
  console.log(`\nLoad average at the end: ${load} on ${(await import('node:os')).cpus().length} cores.`);
  return { session, lastId };
}

// Lighthouse's performance, accessibility and best-practices scores of the dashboard and a
// counter's page, as a phone and as a desktop, with the session in a browser profile of its own
// (Lighthouse keeps the profile's storage with --disable-storage-reset). QUORREL_LIGHTHOUSE names
// the lighthouse command (npm's, not part of the project's packages).
async function lighthouse({ session, lastId }) {
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  console.log('\nLighthouse (performance, accessibility, best practices):\n');
  console.log('| page | form factor | performance | accessibility | best practices | LCP ms | CLS | TBT ms |\n|---|---|---:|---:|---:|---:|---:|---:|');
  for (const [name, path] of [['dashboard', '/'], ['counter page', `/counters/${lastId}`]]) {
    for (const form of ['mobile', 'desktop']) {
      const profile = mkdtempSync(join(tmpdir(), 'quorrel-lighthouse-'));
      try {
        const context = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath(), headless: true });
        const page = await context.newPage();
        await page.goto(base + '/login');
        await page.evaluate((value) => localStorage.setItem('quorrel.session', value), JSON.stringify(session));
        await context.close();
        const args = [
          base + path,
          '--quiet',
          '--output=json',
          '--only-categories=performance,accessibility,best-practices',
          '--disable-storage-reset',
          `--chrome-flags=--headless=new --no-sandbox --user-data-dir=${profile} --disable-gpu --no-first-run`,
          ...(form === 'desktop' ? ['--preset=desktop'] : []),
        ];
        const report = JSON.parse(
          execFileSync(process.env.QUORREL_LIGHTHOUSE, args, { encoding: 'utf8', env: { ...process.env, CHROME_PATH: chromiumPath() }, maxBuffer: 64 << 20 }),
        );
        const score = (id) => Math.round(report.categories[id].score * 100);
        const audit = (id) => report.audits[id].numericValue;
        console.log(
          `| ${name} | ${form} | ${score('performance')} | ${score('accessibility')} | ${score('best-practices')} | ${audit('largest-contentful-paint').toFixed(0)} | ${audit('cumulative-layout-shift').toFixed(3)} | ${audit('total-blocking-time').toFixed(0)} |`,
        );
      } finally {
        rmSync(profile, { recursive: true, force: true });
      }
    }
  }
}

sizes();
const made = await loads();
if (process.env.QUORREL_LIGHTHOUSE) await lighthouse(made);
