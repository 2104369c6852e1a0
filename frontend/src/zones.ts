// Time zones by their IANA names. The account's zone decides which calendar day it is for the
// account; the browser's own zone only decides whether to offer a switch.

// The zone the browser runs in, or null when it does not say.
export function browserZone(): string | null {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof zone === 'string' && zone !== '' ? zone : null;
  } catch {
    return null;
  }
}

const dayFormats = new Map<string, Intl.DateTimeFormat>();

// A formatter of calendar days (YYYY-MM-DD parts) in `zone`; null when the browser does not
// know the zone.
function dayFormat(zone: string): Intl.DateTimeFormat | null {
  let format = dayFormats.get(zone);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hourCycle: 'h23',
      });
    } catch {
      return null;
    }
    dayFormats.set(zone, format);
  }
  return format;
}

// `zone` when the browser can compute with it, otherwise UTC (the service's own default, and
// what it falls back to for a zone it no longer knows).
export function usableZone(zone: string | null | undefined): string {
  return zone && dayFormat(zone) ? zone : 'UTC';
}

// The calendar day (YYYY-MM-DD) that `time` falls on in `zone`.
export function zoneDay(time: Date, zone: string): string {
  const format = dayFormat(usableZone(zone))!;
  const parts: Record<string, string> = {};
  for (const part of format.formatToParts(time)) parts[part.type] = part.value;
  // Years before 1000 come without leading zeros.
  return `${parts.year.padStart(4, '0')}-${parts.month}-${parts.day}`;
}

// The zones to choose from: the browser's list (with UTC, which some browsers leave out) plus
// any zone the account already has, sorted by name.
export function zoneChoices(current: string | null): string[] {
  let names: string[] = [];
  const supported = (Intl as unknown as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf;
  try {
    if (supported) names = supported('timeZone');
  } catch {
    names = [];
  }
  const all = new Set(names);
  all.add('UTC');
  if (current) all.add(current);
  const local = browserZone();
  if (local) all.add(local);
  return [...all].sort();
}

// Whether to offer the browser's zone to an account that has another one: not when either is
// unknown, and not for a pair of zones that the user already chose to keep.
export function offersSwitch(browser: string | null, account: string | null, declined: string | null): boolean {
  if (!browser || !account || browser === account) return false;
  return declined !== declinedPair(browser, account);
}

// How a declined offer is remembered: for this pair only, so that a trip to another zone
// brings the offer back.
export function declinedPair(browser: string, account: string): string {
  return `${browser} ${account}`;
}

// A zone's name as shown: its underscores as spaces ("America/New York").
export function zoneLabel(zone: string): string {
  return zone.replace(/_/g, ' ');
}
