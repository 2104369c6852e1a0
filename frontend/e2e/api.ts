// Calls of the service's API made by the tests themselves, beside what the page does.
import type { Service } from './service';

export async function call(
  service: Service,
  method: string,
  path: string,
  token: string | null,
  body?: unknown,
): Promise<{ status: number; body: any }> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${service.url}/api/v1${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

export async function setZone(service: Service, token: string, zone: string): Promise<void> {
  const answer = await call(service, 'PUT', '/auth/me/settings', token, { time_zone: zone });
  if (answer.status !== 200) throw new Error(`setting the zone ${zone}: ${answer.status} ${JSON.stringify(answer.body)}`);
}

export async function zoneOf(service: Service, token: string): Promise<string> {
  return (await call(service, 'GET', '/auth/me/settings', token)).body?.time_zone;
}

// The calendar day of `time` in `zone`, YYYY-MM-DD.
// Built from the formatter's parts: the order and separators of a whole formatted date depend on
// the locale data of the Node.js at hand (a Node.js on a system ICU without en-CA writes en-US's).
export function dayIn(zone: string, time = new Date()): string {
  const parts = new Intl.DateTimeFormat('en-US', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(time);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

// `day` moved by `delta` days.
export function shiftDay(day: string, delta: number): string {
  return new Date(Date.parse(day + 'T00:00:00Z') + delta * 86_400_000).toISOString().slice(0, 10);
}

// The page's way of writing a day ("Jan 3, 2027") and an instant in a zone.
export function pageDay(day: string): string {
  return new Intl.DateTimeFormat('en-US', { timeZone: 'UTC', year: 'numeric', month: 'short', day: 'numeric' }).format(
    new Date(day + 'T00:00:00Z'),
  );
}
export function pageTime(stamp: string, zone: string): string {
  return new Intl.DateTimeFormat('en-US', {
    timeZone: zone,
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  }).format(new Date(stamp));
}
