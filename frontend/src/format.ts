// Whole numbers with their digits grouped by three, as in the page's language (English). Done
// by hand rather than with Intl: the first use of a number format costs tens of milliseconds,
// and the dashboard shows hundreds of numbers in its first drawing.
export function formatNumber(value: number): string {
  if (!Number.isInteger(value)) return String(value);
  const digits = BigInt(Math.abs(value)).toString();
  let grouped = digits.slice(0, ((digits.length - 1) % 3) + 1);
  for (let i = grouped.length; i < digits.length; i += 3) grouped += ',' + digits.slice(i, i + 3);
  return value < 0 ? '-' + grouped : grouped;
}

export function signed(value: number): string {
  return (value > 0 ? '+' : value < 0 ? '−' : '') + formatNumber(Math.abs(value));
}

// A whole number the service can store: non-zero and within 32 bits.
export function parseAmount(text: string): number | null {
  const trimmed = text.trim().replace(/^−/, '-');
  if (!/^[+-]?\d{1,10}$/.test(trimmed)) return null;
  const value = Number(trimmed);
  if (value === 0 || value > 2147483647 || value < -2147483648) return null;
  return value;
}

// Dates are written one way across the page, in its language: "Jan 3, 2027" for a day and
// "Jan 3, 2027, 11:06 PM" for an instant. Formatters are kept per zone: building one is the
// costly part.
const formats = new Map<string, Intl.DateTimeFormat>();

function dateFormat(zone: string, withTime: boolean): Intl.DateTimeFormat {
  const key = (withTime ? 't ' : 'd ') + zone;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      ...(withTime ? { hour: 'numeric', minute: '2-digit' } : {}),
    });
    formats.set(key, format);
  }
  return format;
}

// A calendar day, given as YYYY-MM-DD or as the service writes it (that day's midnight UTC): the
// day itself, whatever the zone.
export function formatDay(day: string): string {
  const time = new Date(day.slice(0, 10) + 'T00:00:00Z');
  return isNaN(time.getTime()) ? day : dateFormat('UTC', false).format(time);
}

// An instant as the clock read in `zone` (an IANA name the browser knows) at that moment.
export function formatTime(stamp: string, zone: string): string {
  const time = new Date(stamp);
  return isNaN(time.getTime()) ? stamp : dateFormat(zone, true).format(time);
}
