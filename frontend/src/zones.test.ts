import { describe, expect, it } from 'vitest';
import { declinedPair, offersSwitch, usableZone, zoneChoices, zoneDay } from './zones';
import { formatDay, formatTime } from './format';

describe('zoneDay', () => {
  // Instants on both sides of a local midnight, in zones far ahead of and behind UTC, at half
  // hours, and across daylight-saving changes.
  it.each([
    ['UTC', '2027-01-02T23:59:59Z', '2027-01-02'],
    ['UTC', '2027-01-03T00:00:00Z', '2027-01-03'],
    ['Pacific/Kiritimati', '2027-01-02T09:59:59Z', '2027-01-02'],
    ['Pacific/Kiritimati', '2027-01-02T10:00:00Z', '2027-01-03'],
    ['Pacific/Pago_Pago', '2027-01-03T10:59:59Z', '2027-01-02'],
    ['Pacific/Pago_Pago', '2027-01-03T11:00:00Z', '2027-01-03'],
    ['Asia/Kolkata', '2027-01-02T18:29:59Z', '2027-01-02'],
    ['Asia/Kolkata', '2027-01-02T18:30:00Z', '2027-01-03'],
    ['America/St_Johns', '2027-01-03T03:29:59Z', '2027-01-02'],
    ['America/St_Johns', '2027-01-03T03:30:00Z', '2027-01-03'],
    // Paris moves from +1 to +2 at 01:00 UTC on 2025-03-30; midnight that night was still +1.
    ['Europe/Paris', '2025-03-29T22:59:59Z', '2025-03-29'],
    ['Europe/Paris', '2025-03-29T23:00:00Z', '2025-03-30'],
    ['Europe/Paris', '2025-03-30T21:59:59Z', '2025-03-30'],
    ['Europe/Paris', '2025-03-30T22:00:00Z', '2025-03-31'],
    // New York goes back from −4 to −5 on 2025-11-02: the next midnight is at 05:00 UTC.
    ['America/New_York', '2025-11-02T03:59:59Z', '2025-11-01'],
    ['America/New_York', '2025-11-02T04:00:00Z', '2025-11-02'],
    ['America/New_York', '2025-11-03T04:59:59Z', '2025-11-02'],
    ['America/New_York', '2025-11-03T05:00:00Z', '2025-11-03'],
    // A leap day, and a year's end.
    ['Australia/Sydney', '2024-02-28T13:00:00Z', '2024-02-29'],
    ['Asia/Tokyo', '2026-12-31T15:00:00Z', '2027-01-01'],
  ])('in %s, %s is %s', (zone, instant, day) => {
    expect(zoneDay(new Date(instant), zone)).toBe(day);
  });

  it('counts an unknown zone as UTC', () => {
    expect(usableZone('Mars/Olympus_Mons')).toBe('UTC');
    expect(usableZone('')).toBe('UTC');
    expect(usableZone(null)).toBe('UTC');
    expect(usableZone('Asia/Tokyo')).toBe('Asia/Tokyo');
    expect(zoneDay(new Date('2027-01-02T23:00:00Z'), 'Mars/Olympus_Mons')).toBe('2027-01-02');
  });
});

describe('dates on the counter page', () => {
  it('shows an entry day (midnight UTC) as that calendar day in every zone', () => {
    expect(formatDay('2027-01-03T00:00:00Z')).toBe('Jan 3, 2027');
    expect(formatDay('2027-01-03')).toBe('Jan 3, 2027');
  });

  it.each([
    ['Pacific/Pago_Pago', 'Jan 2, 2027, 11:06 PM'],
    ['Pacific/Kiritimati', 'Jan 4, 2027, 0:06 AM'],
    ['Asia/Kolkata', 'Jan 3, 2027, 3:36 PM'],
    ['UTC', 'Jan 3, 2027, 10:06 AM'],
  ])('shows an instant as the clock read in %s', (zone, expected) => {
    // Intl writes midnight as 12 in the 12-hour clock.
    expect(formatTime('2027-01-03T10:06:00.123456Z', zone)).toBe(expected.replace(' 0:', ' 12:'));
  });

  it('leaves a time it cannot read as it came', () => {
    expect(formatTime('yesterday', 'UTC')).toBe('yesterday');
  });
});

describe('the offer to switch zones', () => {
  it.each([
    ['different zones', 'Europe/Paris', 'UTC', null, true],
    ['the same zone', 'UTC', 'UTC', null, false],
    ['an unknown browser zone', null, 'UTC', null, false],
    ['an account zone not yet known', 'Europe/Paris', null, null, false],
    ['this pair kept before', 'Europe/Paris', 'UTC', declinedPair('Europe/Paris', 'UTC'), false],
    ['another pair kept before', 'Asia/Tokyo', 'UTC', declinedPair('Europe/Paris', 'UTC'), true],
    ['the account moved since', 'Europe/Paris', 'Asia/Tokyo', declinedPair('Europe/Paris', 'UTC'), true],
  ])('is made for %s: %s', (_name, browser, account, declined, expected) => {
    expect(offersSwitch(browser, account, declined)).toBe(expected);
  });
});

describe('zoneChoices', () => {
  it('lists UTC and the account’s own zone, sorted, once each', () => {
    const choices = zoneChoices('Etc/GMT+5');
    expect(choices).toContain('UTC');
    expect(choices).toContain('Etc/GMT+5');
    expect(choices).toContain('Europe/Paris');
    expect(new Set(choices).size).toBe(choices.length);
    expect([...choices].sort()).toEqual(choices);
  });
});
