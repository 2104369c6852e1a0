import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Api } from './api';
import { accountZone, changeAccountZone, endAccountZone, loadAccountZone, rememberedAccountZone } from './accountZone';

// localStorage as the browser has it, for the session and the remembered zones.
function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  };
}

function signedInAs(userId: number) {
  localStorage.setItem('quorrel.session', JSON.stringify({ token: `t${userId}`, user: { id: userId } }));
}

// The settings routes of one account, answering when told to.
function settingsService(zone: string) {
  const calls: string[] = [];
  let failNext = false;
  const api = {
    async settings() {
      calls.push('GET');
      if (failNext) {
        failNext = false;
        throw new Error('Cannot reach the service.');
      }
      return { time_zone: zone };
    },
    async saveSettings(settings: { time_zone: string }) {
      calls.push('PUT ' + settings.time_zone);
      zone = settings.time_zone;
      return { time_zone: zone };
    },
  };
  return { api: api as unknown as Api, calls, failOnce: () => (failNext = true) };
}

describe('the account’s zone', () => {
  beforeEach(() => {
    vi.stubGlobal('localStorage', memoryStorage());
    endAccountZone();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('is asked for once however many wait for it, then remembered for the next page load', async () => {
    signedInAs(7);
    const { api, calls } = settingsService('Asia/Tokyo');
    const answers = await Promise.all([loadAccountZone(api), loadAccountZone(api), loadAccountZone(api)]);
    expect(answers).toEqual(['Asia/Tokyo', 'Asia/Tokyo', 'Asia/Tokyo']);
    expect(calls).toEqual(['GET']);
    expect(accountZone.get()).toEqual({ userId: 7, zone: 'Asia/Tokyo', changes: 0 });

    endAccountZone();
    expect(accountZone.get()).toBeNull();
    rememberedAccountZone(7);
    expect(accountZone.get()).toEqual({ userId: 7, zone: 'Asia/Tokyo', changes: 0 });
    rememberedAccountZone(8);
    expect(accountZone.get()).toBeNull();
  });

  it('is asked for again after a failed request', async () => {
    signedInAs(7);
    const { api, calls, failOnce } = settingsService('Europe/Paris');
    failOnce();
    await expect(loadAccountZone(api)).rejects.toThrow('Cannot reach the service.');
    expect(accountZone.get()).toBeNull();
    expect(await loadAccountZone(api)).toBe('Europe/Paris');
    expect(calls).toEqual(['GET', 'GET']);
  });

  it('counts changes made here, so that totals of the old zone are read again', async () => {
    signedInAs(7);
    const { api, calls } = settingsService('UTC');
    await loadAccountZone(api);
    expect(await changeAccountZone(api, 'Pacific/Kiritimati')).toBe('Pacific/Kiritimati');
    expect(accountZone.get()).toEqual({ userId: 7, zone: 'Pacific/Kiritimati', changes: 1 });
    // A later read of the same zone is no change.
    endAccountZone();
    rememberedAccountZone(7);
    await loadAccountZone(api);
    expect(accountZone.get()).toEqual({ userId: 7, zone: 'Pacific/Kiritimati', changes: 0 });
    expect(calls).toEqual(['GET', 'PUT Pacific/Kiritimati', 'GET']);
  });

  it('is not taken for another user who signed in meanwhile', async () => {
    signedInAs(7);
    let answer: (value: { time_zone: string }) => void = () => {};
    const api = { settings: () => new Promise((resolve) => (answer = resolve)) } as unknown as Api;
    const pending = loadAccountZone(api);
    signedInAs(8);
    answer({ time_zone: 'Asia/Tokyo' });
    await pending;
    expect(accountZone.get()).toBeNull();
  });
});
