// Calls of the service's JSON API. Every failure becomes an ApiError with a message fit to show:
// the service's "error" text put in plain words (messages.ts) where it sent one, otherwise a
// sentence about what happened.
import type {
  AccountSettings,
  ChangePasswordRequest,
  Counter,
  CounterEntry,
  CounterRequest,
  CounterWithStats,
  DailyStat,
  DeleteAccountRequest,
  EntryRequest,
  ImportRequest,
  IncrementRequest,
  LoginRequest,
  RegisterRequest,
  Session,
  SettingsRequest,
  User,
} from './types';
import { explain, type FieldProblems } from './messages';
import { SAVED_HEADER } from './offlineData';
import { signalLike } from './signal';

// Set while the answers shown are the kept copies of an earlier read (the service out of reach):
// the time of the oldest one shown since; null once the service answers again.
export const offlineSince = signalLike<string | null>(null);

export type FailureKind = 'network' | 'unauthorized' | 'http';

export class ApiError extends Error {
  constructor(
    readonly kind: FailureKind,
    message: string,
    readonly status = 0,
    // The sentences by form field, where the service named fields.
    readonly fields: FieldProblems = {},
    // The service's own text, as it was sent.
    readonly serviceText = '',
  ) {
    super(message);
  }
}

// The text of a failure of any kind, fit to show.
export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Whether a failure was the service refusing the session's token, which the app answers by
// returning to log-in: the place that made the request then has nothing more to say.
export function refusedSession(e: unknown): boolean {
  return e instanceof ApiError && e.kind === 'unauthorized';
}

export const OFFLINE_TEXT = 'Cannot reach the service. Check your connection and try again.';

// Where the API lives; the dev server may point elsewhere with VITE_API_ORIGIN.
const origin: string = (import.meta.env?.VITE_API_ORIGIN as string | undefined) ?? '';

// The error text from a response body of any shape.
export function errorText(status: number, statusText: string, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === 'object' && 'error' in parsed) {
      const error = (parsed as { error: unknown }).error;
      if (typeof error === 'string' && error.trim() !== '') return error;
    }
  } catch {
    // not JSON: fall through to the status line
  }
  return `The service answered ${status}${statusText ? ' ' + statusText : ''}.`;
}

const UNREADABLE = 'The service sent an answer that could not be read.';

// A list body: null (the service's empty list) or an array of records with a numeric id.
export function readList<T extends { id: number }>(body: unknown, isRecord: (item: T) => boolean): T[] {
  if (body === null) return [];
  if (!Array.isArray(body)) throw new ApiError('http', UNREADABLE);
  for (const item of body) {
    if (!item || typeof item !== 'object' || typeof item.id !== 'number' || !isRecord(item)) {
      throw new ApiError('http', UNREADABLE);
    }
  }
  return body as T[];
}

const isCounter = (c: CounterWithStats) =>
  typeof c.name === 'string' && typeof c.description === 'string' && typeof c.updated_at === 'string' &&
  typeof c.total_value === 'number';
const isEntry = (e: CounterEntry) => typeof e.value === 'number' && typeof e.date === 'string';

export type { AccountSettings, Session };

function readSettings(body: unknown): AccountSettings {
  const zone = (body as { time_zone?: unknown } | null)?.time_zone;
  if (typeof zone !== 'string' || zone === '') throw new ApiError('http', UNREADABLE);
  return { time_zone: zone };
}

export function readSession(body: unknown): Session {
  const session = body as Session | null;
  if (!session || typeof session.token !== 'string' || !session.user || typeof session.user.id !== 'number') {
    throw new ApiError('http', 'The service sent an answer without a session.');
  }
  return session;
}

function readEntry(body: unknown): CounterEntry {
  return readList([body as CounterEntry], isEntry)[0];
}

// A request body: one of the request records of types.ts.
type Body = object;

// A request's answer as read off the wire: the status and the whole body, or the fact that no
// answer came (the service unreachable, the connection cut).
export type Exchange =
  | {
      reached: true;
      status: number;
      statusText: string;
      ok: boolean;
      text: string;
      retryAfter?: number;
      // When the answer was read, where it is the service worker's kept copy (the service not reached).
      savedAt?: string;
    }
  | { reached: false };

// Sends one request of the API and reads its body. It has no other dependency, so that the
// page's first request can be sent by a small script of its own before the app has loaded.
export async function exchange(
  method: string,
  path: string,
  token: string | null,
  body?: Body,
  extra: Record<string, string> = {},
): Promise<Exchange> {
  const headers: Record<string, string> = { Accept: 'application/json', ...extra };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = 'Bearer ' + token;
  try {
    const response = await fetch(origin + '/api/v1' + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    const retryAfter = Number(response.headers.get('Retry-After') ?? '');
    const savedAt = response.headers.get(SAVED_HEADER);
    return {
      reached: true,
      status: response.status,
      statusText: response.statusText,
      ok: response.ok,
      text,
      ...(retryAfter > 0 ? { retryAfter } : {}),
      ...(savedAt ? { savedAt } : {}),
    };
  } catch {
    return { reached: false };
  }
}

// The path of the counter list, all of it or those matching a search.
export function counterListPath(search: string): string {
  return '/counters' + (search === '' ? '' : '?search=' + encodeURIComponent(search));
}

// The answer of the routes that check the account's password (changing it, deleting the
// account) to a wrong one: a refusal of the password, not of the session.
export const WRONG_PASSWORD = 'Invalid credentials';

// The service's answer to a time zone it does not know.
export const UNKNOWN_ZONE = 'Unknown time zone';

// How a request is signed: with the session's token, with it on a route that also checks the
// password, or not at all (log-in and registration).
type Signing = 'token' | 'password' | 'none';

export const counterPath = (id: number) => `/counters/${id}`;
export const entriesPath = (id: number, from: string, to: string) => `/counters/${id}/entries?start_date=${from}&end_date=${to}`;
export const statsPath = (id: number, days: number) => `/counters/${id}/stats?days=${days}`;

// How long a read sent ahead (Api.prime) waits to be taken.
const PRIMED_MS = 10_000;

export class Api {
  // Called when the service refuses the token, with that token, so that the app can return to
  // log-in (unless the session holds another token by then).
  onUnauthorized: (message: string, token: string | null) => void = () => {};

  // Reads sent ahead of the part of the page that needs them, each taken once.
  private primed = new Map<string, { reply: Promise<Exchange>; at: number }>();

  constructor(private token: () => string | null) {}

  private async call<T>(
    method: string,
    path: string,
    body?: Body,
    signing: Signing = 'token',
    headers?: Record<string, string>,
  ): Promise<T> {
    const token = signing === 'none' ? null : this.token();
    const reply = await this.send(method, path, token, body, headers);
    if (signing === 'password' && reply.reached && reply.status === 401) {
      const serviceText = errorText(reply.status, reply.statusText, reply.text);
      if (serviceText === WRONG_PASSWORD) {
        const { text, fields } = explain(serviceText);
        throw new ApiError('http', text, 401, fields, serviceText);
      }
    }
    return this.answer<T>(reply, signing !== 'none', token);
  }

  // A read that must come from the service itself, not from the worker's kept copy: one made to
  // settle figures just changed, which an older copy would take back.
  private async fresh<T>(path: string): Promise<T> {
    const token = this.token();
    const reply = await this.send('GET', path, token);
    if (reply.reached && reply.savedAt) throw new ApiError('network', OFFLINE_TEXT);
    return this.answer<T>(reply, true, token);
  }

  private send(method: string, path: string, token: string | null, body?: Body, headers?: Record<string, string>): Promise<Exchange> {
    const key = `${token} ${path}`;
    const ahead = method === 'GET' ? this.primed.get(key) : undefined;
    if (ahead) {
      this.primed.delete(key);
      if (Date.now() - ahead.at < PRIMED_MS) return ahead.reply;
    }
    return exchange(method, path, token, body, headers);
  }

  // Whether the service answers at all: its health probe, outside the API.
  async reachable(): Promise<boolean> {
    try {
      const response = await fetch(origin + '/health', { cache: 'no-store' });
      return response.ok;
    } catch {
      return false;
    }
  }

  // Sends the reads a page will make at once, side by side, so that its parts need no second
  // round trip when they are drawn one after another.
  prime(...paths: string[]): void {
    const token = this.token();
    for (const path of paths) {
      this.primed.set(`${token} ${path}`, { reply: exchange('GET', path, token), at: Date.now() });
    }
  }

  // The value of an exchange, or the ApiError it amounts to. `token` is the one the request was
  // sent with, where known.
  answer<T>(reply: Exchange, authenticated = true, token: string | null = this.token()): T {
    if (!reply.reached) throw new ApiError('network', OFFLINE_TEXT);
    if (reply.savedAt) {
      const since = offlineSince.get();
      if (!since || reply.savedAt < since) offlineSince.set(reply.savedAt);
    } else if (offlineSince.get() !== null) {
      offlineSince.set(null);
    }
    if (!reply.ok) {
      const serviceText = errorText(reply.status, reply.statusText, reply.text);
      const { text, fields } = explain(serviceText, reply.retryAfter);
      if (reply.status === 401 && authenticated) {
        this.onUnauthorized(serviceText, token);
        throw new ApiError('unauthorized', text, 401, fields, serviceText);
      }
      throw new ApiError('http', text, reply.status, fields, serviceText);
    }
    if (reply.text === '') return null as T;
    try {
      return JSON.parse(reply.text) as T;
    } catch {
      throw new ApiError('http', UNREADABLE, reply.status);
    }
  }

  // A new account, in `timeZone` where given (the service refuses a zone it does not know).
  register(username: string, email: string, password: string, timeZone?: string): Promise<Session> {
    const body: RegisterRequest = { username, email, password };
    if (timeZone) body.time_zone = timeZone;
    return this.call('POST', '/auth/register', body, 'none');
  }
  login(username: string, password: string): Promise<Session> {
    const body: LoginRequest = { username, password };
    return this.call('POST', '/auth/login', body, 'none');
  }
  me(): Promise<User> {
    return this.call('GET', '/auth/me');
  }
  async settings(): Promise<AccountSettings> {
    return readSettings(await this.call<unknown>('GET', '/auth/me/settings'));
  }
  async saveSettings(settings: AccountSettings): Promise<AccountSettings> {
    const body: SettingsRequest = { ...settings };
    return readSettings(await this.call<unknown>('PUT', '/auth/me/settings', body));
  }
  // A new password; the answer is a fresh session, and the tokens issued before are refused.
  async changePassword(currentPassword: string, newPassword: string): Promise<Session> {
    const body: ChangePasswordRequest = { current_password: currentPassword, new_password: newPassword };
    return readSession(await this.call<unknown>('PUT', '/auth/me/password', body, 'password'));
  }
  deleteAccount(password: string): Promise<unknown> {
    const body: DeleteAccountRequest = { password };
    return this.call('DELETE', '/auth/me', body, 'password');
  }
  async counters(search: string): Promise<CounterWithStats[]> {
    return this.countersOf(await this.countersReply(search));
  }
  countersReply(search: string): Promise<Exchange> {
    return this.send('GET', counterListPath(search), this.token());
  }
  // The counters a list request answered with (see counterListPath).
  countersOf(reply: Exchange): CounterWithStats[] {
    return readList(this.answer<unknown>(reply), isCounter);
  }
  async counter(id: number): Promise<CounterWithStats> {
    return readList([await this.call<unknown>('GET', counterPath(id))], isCounter)[0];
  }
  // The counter as the service has it now (never a kept copy), after a change.
  async freshCounter(id: number): Promise<CounterWithStats> {
    return readList([await this.fresh<unknown>(counterPath(id))], isCounter)[0];
  }
  create(name: string, description: string): Promise<Counter> {
    const body: CounterRequest = { name, description };
    return this.call('POST', '/counters', body);
  }
  update(id: number, name: string, description: string): Promise<Counter> {
    const body: CounterRequest = { name, description };
    return this.call('PUT', `/counters/${id}`, body);
  }
  remove(id: number): Promise<unknown> {
    return this.call('DELETE', `/counters/${id}`);
  }
  // With a key, a resend of the same increment is answered as the first and counted once, by a
  // service that keeps keys.
  increment(id: number, value: number, key?: string): Promise<CounterEntry> {
    const body: IncrementRequest = { value };
    return this.call('POST', `/counters/${id}/increment`, body, 'token', key ? { 'Idempotency-Key': key } : undefined);
  }
  async entries(id: number, from: string, to: string): Promise<CounterEntry[]> {
    return readList(await this.call<unknown>('GET', entriesPath(id, from, to)), isEntry);
  }
  // An entry on `date` (YYYY-MM-DD), which the service takes up to the account's today.
  async addEntry(id: number, value: number, date: string): Promise<CounterEntry> {
    const body: EntryRequest = { value, date };
    return readEntry(await this.call<unknown>('POST', `/counters/${id}/entries`, body));
  }
  async updateEntry(id: number, entryId: number, value: number, date: string): Promise<CounterEntry> {
    const body: EntryRequest = { value, date };
    return readEntry(await this.call<unknown>('PUT', `/counters/${id}/entries/${entryId}`, body));
  }
  // Up to 10,000 entries at once, all stored or none; with a key, a resend is stored once.
  importEntries(id: number, entries: ImportRequest['entries'], key?: string): Promise<unknown> {
    const body: ImportRequest = { entries };
    return this.call('POST', `/counters/${id}/entries/import`, body, 'token', key ? { 'Idempotency-Key': key } : undefined);
  }
  removeEntry(id: number, entryId: number): Promise<unknown> {
    return this.call('DELETE', `/counters/${id}/entries/${entryId}`);
  }
  async stats(id: number, days: number): Promise<DailyStat[]> {
    const body = await this.call<{ daily_stats?: unknown } | null>('GET', statsPath(id, days));
    const stats = body?.daily_stats ?? null;
    if (stats !== null && !Array.isArray(stats)) throw new ApiError('http', UNREADABLE);
    for (const s of (stats ?? []) as DailyStat[]) {
      if (typeof s?.date !== 'string' || typeof s.total !== 'number') throw new ApiError('http', UNREADABLE);
    }
    return (stats ?? []) as DailyStat[];
  }
}
