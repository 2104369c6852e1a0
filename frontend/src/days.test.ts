import { describe, expect, it } from 'vitest';
import { addDays, dayProblem, periodSummary, zeroFilledDays } from './days';

describe('zeroFilledDays', () => {
  it('fills every day of the window with zero where the service reported nothing', () => {
    const series = zeroFilledDays(
      [
        { date: '2025-03-03T00:00:00Z', total: 4 },
        { date: '2025-02-27T00:00:00Z', total: -2 },
      ],
      '2025-03-03',
      7,
    );
    expect(series).toEqual([
      { date: '2025-02-25', total: 0 },
      { date: '2025-02-26', total: 0 },
      { date: '2025-02-27', total: -2 },
      { date: '2025-02-28', total: 0 },
      { date: '2025-03-01', total: 0 },
      { date: '2025-03-02', total: 0 },
      { date: '2025-03-03', total: 4 },
    ]);
  });

  it.each([
    ['no stats at all (null body)', null],
    ['an empty list', []],
  ])('gives a full zero series for %s', (_name, stats) => {
    const series = zeroFilledDays(stats, '2024-12-31', 365);
    expect(series).toHaveLength(365);
    expect(series[0].date).toBe('2024-01-02');
    expect(series[series.length - 1].date).toBe('2024-12-31');
    expect(series.every((d) => d.total === 0)).toBe(true);
  });

  it('drops days outside the window, such as the extra day the service includes', () => {
    const series = zeroFilledDays(
      [
        { date: '2025-03-03T00:00:00Z', total: 1 },
        { date: '2025-02-24T00:00:00Z', total: 9 },
      ],
      '2025-03-03',
      7,
    );
    expect(series.reduce((sum, d) => sum + d.total, 0)).toBe(1);
  });

  it('adds up two reports of the same day', () => {
    const series = zeroFilledDays(
      [
        { date: '2025-01-01', total: 2 },
        { date: '2025-01-01T00:00:00Z', total: 3 },
      ],
      '2025-01-01',
      1,
    );
    expect(series).toEqual([{ date: '2025-01-01', total: 5 }]);
  });
});

describe('addDays', () => {
  it.each([
    ['2024-02-28', 1, '2024-02-29'],
    ['2023-02-28', 1, '2023-03-01'],
    ['2025-01-01', -1, '2024-12-31'],
    ['2025-03-30', 1, '2025-03-31'],
    ['2025-10-26', -1, '2025-10-25'],
  ])('%s moved by %i is %s', (day, delta, expected) => {
    expect(addDays(day, delta)).toBe(expected);
  });
});

describe('periodSummary', () => {
  const day = (date: string, total: number) => ({ date, total });
  it.each([
    ['nothing counted', [day('2025-03-01', 0), day('2025-03-02', 0)], { total: 0, highest: null }],
    ['no days at all', [], { total: 0, highest: null }],
    [
      'the latest of equal highs',
      [day('2025-03-01', 4), day('2025-03-02', -1), day('2025-03-03', 4)],
      { total: 7, highest: day('2025-03-03', 4) },
    ],
    [
      'a quiet day above taken-back ones',
      [day('2025-03-01', -2), day('2025-03-02', 0), day('2025-03-03', -1)],
      { total: -3, highest: day('2025-03-02', 0) },
    ],
    ['ups and downs that cancel out', [day('2025-03-01', 3), day('2025-03-02', -3)], { total: 0, highest: day('2025-03-01', 3) }],
  ])('sums %s', (_name, series, expected) => {
    expect(periodSummary(series)).toEqual(expected);
  });
});

describe('dayProblem', () => {
  it.each([
    ['today itself', '2027-01-03', null],
    ['the first day allowed', '1900-01-01', null],
    ['a leap day', '2024-02-29', null],
    ['tomorrow', '2027-01-04', 'is after today'],
    ['the day before the first', '1899-12-31', 'is before 1900-01-01'],
    ['a leap day of a common year', '2026-02-29', 'is not a day written YYYY-MM-DD'],
    ['a thirteenth month', '2026-13-01', 'is not a day written YYYY-MM-DD'],
    ['the day zero', '2026-01-00', 'is not a day written YYYY-MM-DD'],
    ['a short year', '226-01-01', 'is not a day written YYYY-MM-DD'],
    ['a day with a time', '2026-01-01T00:00:00Z', 'is not a day written YYYY-MM-DD'],
    ['nothing', '', 'is not a day written YYYY-MM-DD'],
  ])('%s (%j): %j', (_name, day, expected) => {
    expect(dayProblem(day, '2027-01-03')).toBe(expected);
  });
});
