import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pendingEarlyList, requestEarlyList, takeEarlyList } from './earlyList';

describe('the early list', () => {
  let requests: { url: string; headers: Record<string, string> }[];
  let answer: () => Promise<Response>;

  beforeEach(() => {
    requests = [];
    answer = async () => new Response('[]', { status: 200 });
    vi.stubGlobal('window', {});
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      requests.push({ url, headers: init.headers as Record<string, string> });
      return answer();
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('asks for the whole list with the token, and is pending until answered', async () => {
    requestEarlyList('secret');
    expect(requests).toEqual([
      { url: '/api/v1/counters', headers: { Accept: 'application/json', Authorization: 'Bearer secret' } },
    ]);
    const pending = pendingEarlyList();
    expect(pending).not.toBeNull();
    await pending;
    expect(pendingEarlyList()).toBeNull();
    expect(takeEarlyList('secret')?.reply).toEqual({ reached: true, status: 200, statusText: '', ok: true, text: '[]' });
  });

  it('is handed over once, and only for the token it was made with', () => {
    requestEarlyList('secret');
    expect(takeEarlyList('secret')).not.toBeNull();
    expect(takeEarlyList('secret')).toBeNull();
    requestEarlyList('old');
    expect(takeEarlyList('new')).toBeNull();
    expect(takeEarlyList(undefined)).toBeNull();
  });

  it('keeps a failed request as no answer', async () => {
    answer = () => Promise.reject(new TypeError('Failed to fetch'));
    requestEarlyList('secret');
    await pendingEarlyList();
    expect(takeEarlyList('secret')?.reply).toEqual({ reached: false });
  });
});
