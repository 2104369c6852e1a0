// The real service for browser tests: the release binary in a temporary working directory that
// holds the built front end, on a fresh database of the test cluster (QUORREL_TEST_DATABASE_URL).
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { closeSync, mkdtempSync, mkdirSync, openSync, rmSync, symlinkSync, existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, '..', '..');
export const binary = process.env.QUORREL_API_BINARY ?? join(repository, 'build/release/cmd/api/quorrel-api');
const frontEndBuild = resolve(here, '..', 'build');

function adminUrl(): string {
  const url = process.env.QUORREL_TEST_DATABASE_URL;
  if (!url) throw new Error('QUORREL_TEST_DATABASE_URL is not set: run the browser tests through scripts/test');
  return url;
}

function databaseUrl(admin: string, name: string): string {
  const url = new URL(admin);
  url.pathname = '/' + name;
  return url.toString();
}

export function psql(url: string, sql: string): string {
  return execFileSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-d', url, '-c', sql], {
    encoding: 'utf8',
  }).trim();
}

// Ports the kernel hands out for port 0 come from the ephemeral range, from which every outgoing
// connection draws as well, so one may be taken before the service binds it. Ports are drawn
// at random below that range (and below the one the C++ tests use), claimed by creating a file
// that other browser-test workers see, and checked free on all interfaces.
const portClaims = join(tmpdir(), `quorrel-browser-ports-${process.getuid?.() ?? 0}`);

function bindable(port: number): Promise<boolean> {
  return new Promise((answer) => {
    const server = createServer();
    server.once('error', () => answer(false));
    server.listen(port, '0.0.0.0', () => server.close(() => answer(true)));
  });
}

// The Fetch standard's blocked ports in that range: Node's fetch and Chromium refuse to connect
// to them, so a service there looks as if it never answered.
const fetchBlockedPorts = new Set([10080]);

export async function freePort(): Promise<number> {
  mkdirSync(portClaims, { recursive: true });
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = 10000 + Math.floor(Math.random() * 10000);
    if (fetchBlockedPorts.has(port)) continue;
    try {
      closeSync(openSync(join(portClaims, String(port)), 'wx'));
    } catch {
      continue;
    }
    if (await bindable(port)) return port;
    releasePort(port);
  }
  throw new Error('no free port');
}

export function releasePort(port: number): void {
  rmSync(join(portClaims, String(port)), { force: true });
}

async function waitForHealth(port: number, child: ChildProcess, log: string): Promise<void> {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`the service exited: ${readFileSync(log, 'utf8')}`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/health`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the service did not answer /health on ${port}: ${readFileSync(log, 'utf8')}`);
}

export class Service {
  readonly dir: string;
  readonly dbUrl: string;
  private child: ChildProcess | null = null;
  private runs = 0;

  private constructor(
    readonly port: number,
    private readonly metricsPort: number,
    dbName: string,
  ) {
    if (!existsSync(binary)) throw new Error(`no service binary at ${binary}: build the release preset`);
    if (!existsSync(join(frontEndBuild, 'index.html'))) throw new Error(`no front-end build in ${frontEndBuild}`);
    const admin = adminUrl();
    psql(admin, `CREATE DATABASE ${dbName}`);
    this.dbUrl = databaseUrl(admin, dbName);
    this.dir = mkdtempSync(join(tmpdir(), 'quorrel-browser-'));
    mkdirSync(join(this.dir, 'frontend'));
    symlinkSync(frontEndBuild, join(this.dir, 'frontend', 'build'));
  }

  static async create(): Promise<Service> {
    const name = `browser_${process.pid}_${Date.now()}_${Math.floor(Math.random() * 1e6)}`;
    const service = new Service(await freePort(), await freePort(), name);
    try {
      await service.start();
    } catch (error) {
      // The caller never gets the service to dispose of: a process left running keeps its ports.
      await service.dispose();
      throw error;
    }
    return service;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async start(): Promise<void> {
    const log = join(this.dir, `service-${++this.runs}.log`);
    const out = openSync(log, 'a');
    this.child = spawn(binary, [], {
      cwd: this.dir,
      stdio: ['ignore', out, out],
      env: {
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        JWT_SECRET: 'browser-test-secret',
        DATABASE_URL: this.dbUrl,
        PORT: String(this.port),
        METRICS_PORT: String(this.metricsPort),
        LOG_DIR: 'logs',
        SERVER_MODE: 'release',
        ENVIRONMENT: 'development',
        HTTP_THREADS: '2',
        BCRYPT_THREADS: '2',
      },
    });
    await waitForHealth(this.port, this.child, log);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise<void>((done) => {
      child.once('exit', () => done());
      child.kill('SIGKILL');
    });
  }

  async dispose(): Promise<void> {
    await this.stop();
    releasePort(this.port);
    releasePort(this.metricsPort);
    rmSync(this.dir, { recursive: true, force: true });
  }

  // A user registered through the API, with the session the app keeps.
  async register(name: string): Promise<{ token: string; user: { id: number; username: string } }> {
    const response = await fetch(`${this.url}/api/v1/auth/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: name, email: `${name}@example.com`, password: 'secret-password' }),
    });
    if (response.status !== 201) throw new Error(`registering ${name}: ${response.status} ${await response.text()}`);
    return response.json();
  }

  async createCounter(token: string, name: string, description = ''): Promise<{ id: number }> {
    const response = await fetch(`${this.url}/api/v1/counters`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ name, description }),
    });
    if (response.status !== 201) throw new Error(`creating ${name}: ${response.status}`);
    return response.json();
  }
}
