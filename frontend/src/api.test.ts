import { describe, expect, it } from 'vitest';
import { ApiError, errorText, readList } from './api';
import { parseAmount } from './format';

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
