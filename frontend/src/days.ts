// Calendar days as the service counts them: a day is written YYYY-MM-DD (in answers, as that
// day's midnight UTC), and "today" is the day in the account's time zone (see zones.ts).

const DAY_MS = 86_400_000;

export function utcDay(time: Date): string {
  return time.toISOString().slice(0, 10);
}

// `day` moved by `delta` days.
export function addDays(day: string, delta: number): string {
  return utcDay(new Date(Date.parse(day + 'T00:00:00Z') + delta * DAY_MS));
}

// The earliest day an entry may have.
export const FIRST_DAY = '1900-01-01';

// Why `text` cannot be an entry's day when it is `today` in the account's zone, or null when it
// can: a real calendar day written YYYY-MM-DD, from FIRST_DAY to today.
export function dayProblem(text: string, today: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const time = match ? Date.parse(text + 'T00:00:00Z') : NaN;
  if (!match || isNaN(time) || utcDay(new Date(time)) !== text) return 'is not a day written YYYY-MM-DD';
  if (text < FIRST_DAY) return 'is before 1900-01-01';
  if (text > today) return 'is after today';
  return null;
}

export function dayToUnixSeconds(day: string): number {
  return Date.parse(day + 'T00:00:00Z') / 1000;
}

export interface DayTotal {
  date: string;
  total: number;
}

// The `days` days ending with `lastDay`, oldest first, each with the total the service reported
// for it (dates as the service writes them: YYYY-MM-DD, optionally followed by a time) or zero.
export function zeroFilledDays(
  stats: ReadonlyArray<{ date: string; total: number }> | null,
  lastDay: string,
  days: number,
): DayTotal[] {
  const totals = new Map<string, number>();
  for (const stat of stats ?? []) {
    const day = stat.date.slice(0, 10);
    totals.set(day, (totals.get(day) ?? 0) + stat.total);
  }
  const series: DayTotal[] = [];
  for (let back = days - 1; back >= 0; back--) {
    const date = addDays(lastDay, -back);
    series.push({ date, total: totals.get(date) ?? 0 });
  }
  return series;
}

export interface PeriodSummary {
  total: number;
  // The day with the highest total (the latest of equal ones); null when nothing was counted.
  highest: DayTotal | null;
}

// What a period's bars add up to, for a line of text beside the chart.
export function periodSummary(series: readonly DayTotal[]): PeriodSummary {
  let total = 0;
  let highest: DayTotal | null = null;
  let counted = false;
  for (const day of series) {
    total += day.total;
    counted ||= day.total !== 0;
    if (highest === null || day.total >= highest.total) highest = day;
  }
  return { total, highest: counted ? highest : null };
}
