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

export function formatDay(day: string): string {
  return new Date(day.slice(0, 10) + 'T00:00:00Z').toLocaleDateString(undefined, {
    timeZone: 'UTC',
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  });
}

export function formatTime(stamp: string): string {
  const date = new Date(stamp);
  return isNaN(date.getTime()) ? stamp : date.toLocaleString();
}
