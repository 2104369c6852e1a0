// The service worker, built on its own into /sw.js (see vite.config.ts). It keeps the app's page
// and files, so that the app opens without the network, and the last answer of each read of the
// API, per user, so that an offline page shows what was last seen. Writes are never touched: taps
// made offline wait in the page's own queue (queue.ts).
import { DATA_CACHE, SAVED_HEADER } from './offlineData';

// Filled in by the build: the page's files, and a version that changes with them.
declare const __SHELL__: string[];
declare const __VERSION__: string;

interface FetchEvent extends Event {
  request: Request;
  respondWith(response: Promise<Response>): void;
}
interface ExtendableEvent extends Event {
  waitUntil(work: Promise<unknown>): void;
}
interface WorkerScope {
  location: Location;
  skipWaiting(): Promise<void>;
  clients: { claim(): Promise<void> };
  addEventListener(type: 'install' | 'activate', listener: (event: ExtendableEvent) => void): void;
  addEventListener(type: 'fetch', listener: (event: FetchEvent) => void): void;
}
const worker = self as unknown as WorkerScope;

const SHELL_CACHE = `quorrel-shell-${__VERSION__}`;
const PAGE = '/';

worker.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(SHELL_CACHE)
      .then((cache) => cache.addAll([PAGE, ...__SHELL__]))
      .then(() => worker.skipWaiting()),
  );
});

worker.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((k) => k.startsWith('quorrel-shell-') && k !== SHELL_CACHE).map((k) => caches.delete(k))))
      .then(() => worker.clients.claim()),
  );
});

worker.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== worker.location.origin) return;
  if (request.mode === 'navigate') event.respondWith(page(request));
  else if (url.pathname.startsWith('/static/')) event.respondWith(file(request));
  else if (url.pathname.startsWith('/api/v1/') && !url.searchParams.has('search')) event.respondWith(data(request, url));
});

// Every address of the app is the same page: from the network when it answers, else the kept one.
async function page(request: Request): Promise<Response> {
  try {
    return await fetch(request);
  } catch {
    return (await caches.match(PAGE, { cacheName: SHELL_CACHE })) ?? Response.error();
  }
}

// The page's files carry their content's hash in their names, so a kept one is always right.
async function file(request: Request): Promise<Response> {
  const kept = await caches.match(request, { cacheName: SHELL_CACHE });
  if (kept) return kept;
  const response = await fetch(request);
  if (response.ok) {
    const cache = await caches.open(SHELL_CACHE);
    await cache.put(request, response.clone());
  }
  return response;
}

// The user a request is made for, from its token's claims: only to keep one user's answers apart
// from another's on this device (the service checks the token itself).
function userOf(request: Request): string | null {
  const token = /^Bearer (.+)$/.exec(request.headers.get('Authorization') ?? '')?.[1];
  const part = token?.split('.')[1];
  if (!part) return null;
  try {
    const claims = JSON.parse(atob(part.replace(/-/g, '+').replace(/_/g, '/'))) as { user_id?: unknown };
    return typeof claims.user_id === 'number' ? String(claims.user_id) : null;
  } catch {
    return null;
  }
}

// Reads go to the service; a good answer is kept (marked with when it was read) and a read that
// gets no answer is given the kept one.
async function data(request: Request, url: URL): Promise<Response> {
  const user = userOf(request);
  if (!user) return fetch(request);
  const key = `${worker.location.origin}/offline/${user}${url.pathname}${url.search}`;
  try {
    const response = await fetch(request);
    if (response.ok) {
      const headers = new Headers(response.headers);
      headers.set(SAVED_HEADER, new Date().toISOString());
      const copy = new Response(await response.clone().blob(), { status: response.status, statusText: response.statusText, headers });
      const cache = await caches.open(DATA_CACHE);
      await cache.put(key, copy);
    }
    return response;
  } catch (e) {
    const kept = await caches.match(key, { cacheName: DATA_CACHE });
    if (kept) return kept;
    throw e;
  }
}
