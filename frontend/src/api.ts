// Calls of the service's JSON API. Every failure becomes an ApiError with a message fit to show:
// the service's own "error" text where it sent one, otherwise a sentence about what happened.
import type { Counter, CounterEntry, CounterWithStats, DailyStat, User } from './types';

export type FailureKind = 'network' | 'unauthorized' | 'http';

export class ApiError extends Error {
  constructor(
    readonly kind: FailureKind,
    message: string,
    readonly status = 0,
  ) {
    super(message);
  }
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

export interface Session {
  token: string;
  user: User;
}

type Body = Record<string, unknown>;

export class Api {
  // Called when the service refuses the token, so that the app can return to log-in.
  onUnauthorized: (message: string) => void = () => {};

  constructor(private token: () => string | null) {}

  private async call<T>(method: string, path: string, body?: Body, authenticated = true): Promise<T> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const token = authenticated ? this.token() : null;
    if (token) headers.Authorization = 'Bearer ' + token;
    let response: Response;
    try {
      response = await fetch(origin + '/api/v1' + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    } catch {
      throw new ApiError('network', OFFLINE_TEXT);
    }
    let text = '';
    try {
      text = await response.text();
    } catch {
      throw new ApiError('network', OFFLINE_TEXT);
    }
    if (!response.ok) {
      const message = errorText(response.status, response.statusText, text);
      if (response.status === 401 && authenticated) {
        this.onUnauthorized(message);
        throw new ApiError('unauthorized', message, 401);
      }
      throw new ApiError('http', message, response.status);
    }
    if (text === '') return null as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      throw new ApiError('http', UNREADABLE, response.status);
    }
  }

  register(username: string, email: string, password: string): Promise<Session> {
    return this.call('POST', '/auth/register', { username, email, password }, false);
  }
  login(username: string, password: string): Promise<Session> {
    return this.call('POST', '/auth/login', { username, password }, false);
  }
  me(): Promise<User> {
    return this.call('GET', '/auth/me');
  }
  async counters(search: string): Promise<CounterWithStats[]> {
    const query = search === '' ? '' : '?search=' + encodeURIComponent(search);
    return readList(await this.call<unknown>('GET', '/counters' + query), isCounter);
  }
  async counter(id: number): Promise<CounterWithStats> {
    return readList([await this.call<unknown>('GET', `/counters/${id}`)], isCounter)[0];
  }
  create(name: string, description: string): Promise<Counter> {
    return this.call('POST', '/counters', { name, description });
  }
  update(id: number, name: string, description: string): Promise<Counter> {
    return this.call('PUT', `/counters/${id}`, { name, description });
  }
  remove(id: number): Promise<unknown> {
    return this.call('DELETE', `/counters/${id}`);
  }
  increment(id: number, value: number): Promise<CounterEntry> {
    return this.call('POST', `/counters/${id}/increment`, { value });
  }
  async entries(id: number, from: string, to: string): Promise<CounterEntry[]> {
    const query = `?start_date=${from}&end_date=${to}`;
    return readList(await this.call<unknown>('GET', `/counters/${id}/entries${query}`), isEntry);
  }
  removeEntry(id: number, entryId: number): Promise<unknown> {
    return this.call('DELETE', `/counters/${id}/entries/${entryId}`);
  }
  async stats(id: number, days: number): Promise<DailyStat[]> {
    const body = await this.call<{ daily_stats?: unknown } | null>('GET', `/counters/${id}/stats?days=${days}`);
    const stats = body?.daily_stats ?? null;
    if (stats !== null && !Array.isArray(stats)) throw new ApiError('http', UNREADABLE);
    for (const s of (stats ?? []) as DailyStat[]) {
      if (typeof s?.date !== 'string' || typeof s.total !== 'number') throw new ApiError('http', UNREADABLE);
    }
    return (stats ?? []) as DailyStat[];
  }
}
