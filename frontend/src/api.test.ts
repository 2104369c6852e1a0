import { afterEach, describe, expect, it, vi } from 'vitest';
import { Api, ApiError, OFFLINE_TEXT, errorText, readList, type Exchange } from './api';
import { formatNumber, parseAmount } from './format';

describe('errorText', () => {
  it.each([
    ['the service error text', 409, 'Conflict', '{"error":"Username or email already exists"}', 'Username or email already exists'],
    ['a multi-line binder text', 400, '', '{"error":"line one\\nline two"}', 'line one\nline two'],
    ['an empty body', 500, 'Internal Server Error', '', 'The service answered 500 Internal Server Error.'],
    ['an HTML page', 502, 'Bad Gateway', '<html>oops</html>', 'The service answered 502 Bad Gateway.'],
    ['an error that is no string', 400, '', '{"error":{"code":1}}', 'The service answered 400.'],
    ['a blank error', 400, '', '{"error":"  "}', 'The service answered 400.'],
    ['JSON null', 500, '', 'null', 'The service answered 500.'],
    ['an array', 500, '', '["error"]', 'The service answered 500.'],
  ])('gives %s', (_name, status, statusText, body, expected) => {
    expect(errorText(status, statusText, body)).toBe(expected);
  });
});

describe('parseAmount', () => {
  it.each([
    ['5', 5],
    [' -3 ', -3],
    ['+12', 12],
    ['−4', -4],
    ['2147483647', 2147483647],
    ['-2147483648', -2147483648],
    ['0', null],
    ['2147483648', null],
    ['1.5', null],
    ['1e3', null],
    ['', null],
    ['abc', null],
  ])('%j reads as %j', (text, expected) => {
    expect(parseAmount(text)).toBe(expected);
  });
});

describe('readList', () => {
  const named = (item: { id: number; name?: unknown }) => typeof item.name === 'string';
  it('reads the empty list the service sends as null, and well-formed records', () => {
    expect(readList(null, named)).toEqual([]);
    expect(readList([{ id: 1, name: 'a' }], named)).toEqual([{ id: 1, name: 'a' }]);
  });

  it.each([
    ['an object', { counters: [] }],
    ['a string', 'null'],
    ['a record without an id', [{ name: 'a' }]],
    ['a record with a text id', [{ id: '1', name: 'a' }]],
    ['a record failing its own check', [{ id: 1, name: 5 }]],
    ['a null record', [null]],
  ])('refuses %s as an unreadable answer', (_name, body) => {
    expect(() => readList(body, named)).toThrow(ApiError);
    expect(() => readList(body, named)).toThrow('could not be read');
  });
});

describe('formatNumber', () => {
  it.each([
    [0, '0'],
    [-0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [-1234, '-1,234'],
    [123456, '123,456'],
    [-9876543210, '-9,876,543,210'],
    [2 ** 53, '9,007,199,254,740,992'],
    [1.5, '1.5'],
  ])('%d reads %j', (value, expected) => {
    expect(formatNumber(value)).toBe(expected);
  });
});

describe('Api.answer', () => {
  const reply = (status: number, text: string, statusText = ''): Exchange => ({
    reached: true,
    status,
    statusText,
    ok: status >= 200 && status < 300,
    text,
  });
  const failure = (api: Api, exchange: Exchange, authenticated = true) => {
    try {
      api.answer(exchange, authenticated);
    } catch (e) {
      return e instanceof ApiError ? [e.kind, e.message, e.status, e.serviceText] : e;
    }
    throw new Error('no failure');
  };

  it('reads a body, and an empty one as null', () => {
    const api = new Api(() => null);
    expect(api.answer(reply(200, '{"id":1}'))).toEqual({ id: 1 });
    expect(api.answer(reply(204, ''))).toBeNull();
  });

  it.each([
    ['no answer', { reached: false } as Exchange, ['network', OFFLINE_TEXT, 0, '']],
    [
      'a refusal, in plain words beside its own text',
      reply(404, '{"error":"Counter not found"}'),
      ['http', 'This counter no longer exists. It may have been deleted in another tab or device.', 404, 'Counter not found'],
    ],
    ['a body that is no JSON', reply(200, '<html>'), ['http', 'The service sent an answer that could not be read.', 200, '']],
  ])('turns %s into an ApiError', (_name, exchange, expected) => {
    expect(failure(new Api(() => null), exchange)).toEqual(expected);
  });

  it('reports a refused token, but not a refused log-in', () => {
    const seen: string[] = [];
    const api = new Api(() => 'token');
    api.onUnauthorized = (message) => seen.push(message);
    const refused = reply(401, '{"error":"Invalid token"}');
    expect(failure(api, refused)).toEqual(['unauthorized', 'Your session is no longer accepted. Log in again to carry on.', 401, 'Invalid token']);
    expect(failure(api, reply(401, '{"error":"Invalid credentials"}'), false)).toEqual([
      'http',
      'The user name or the password is not right.',
      401,
      'Invalid credentials',
    ]);
    expect(seen).toEqual(['Invalid token']);
  });
});

describe('routes that check the password', () => {
  afterEach(() => vi.unstubAllGlobals());

  // Every request answered with `status` and `body`; the requests are kept.
  function answering(status: number, body: string) {
    const sent: { url: string; method: string; body: unknown; auth: string | null }[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const headers = init.headers as Record<string, string>;
      sent.push({ url, method: init.method!, body: JSON.parse(String(init.body)), auth: headers.Authorization ?? null });
      return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
    });
    return sent;
  }

  it.each([
    ['a password change', (api: Api) => api.changePassword('old-secret', 'new-secret')],
    ['an account deletion', (api: Api) => api.deleteAccount('old-secret')],
  ])('take a wrong password in %s as a refusal of the password, not of the session', async (_name, call) => {
    answering(401, '{"error":"Invalid credentials"}');
    const ended: string[] = [];
    const api = new Api(() => 'token');
    api.onUnauthorized = (message) => ended.push(message);
    await expect(call(api)).rejects.toMatchObject({ kind: 'http', status: 401, serviceText: 'Invalid credentials' });
    expect(ended).toEqual([]);
  });

  it('end the session when they refuse the token itself', async () => {
    answering(401, '{"error":"Invalid token"}');
    const ended: [string, string | null][] = [];
    const api = new Api(() => 'token');
    api.onUnauthorized = (message, token) => ended.push([message, token]);
    await expect(api.deleteAccount('secret')).rejects.toMatchObject({ kind: 'unauthorized' });
    expect(ended).toEqual([['Invalid token', 'token']]);
  });

  it('send the bodies the service reads, and a password change answers with a session', async () => {
    const session = { token: 'fresh', user: { id: 3, username: 'ann' } };
    const sent = answering(200, JSON.stringify(session));
    const api = new Api(() => 'token');
    expect(await api.changePassword('old-secret', 'new-secret')).toEqual(session);
    expect(sent).toEqual([
      {
        url: '/api/v1/auth/me/password',
        method: 'PUT',
        body: { current_password: 'old-secret', new_password: 'new-secret' },
        auth: 'Bearer token',
      },
    ]);
  });

  it('refuse a password change answered without a session', async () => {
    answering(200, '{"message":"ok"}');
    await expect(new Api(() => 'token').changePassword('a', 'b')).rejects.toThrow('without a session');
  });
});

describe('registration', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['with the zone given', 'Asia/Tokyo', { username: 'ann', email: 'a@example.com', password: 'secret', time_zone: 'Asia/Tokyo' }],
    ['without one', undefined, { username: 'ann', email: 'a@example.com', password: 'secret' }],
  ])('sends its body %s, unsigned', async (_name, zone, body) => {
    const sent: unknown[] = [];
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      sent.push([JSON.parse(String(init.body)), (init.headers as Record<string, string>).Authorization]);
      return new Response('{"token":"t","user":{"id":1}}', { status: 201 });
    });
    await new Api(() => 'stale').register('ann', 'a@example.com', 'secret', zone);
    expect(sent).toEqual([[body, undefined]]);
  });
});
