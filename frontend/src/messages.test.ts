import { describe, expect, it } from 'vitest';
import { explain } from './messages';
import { characters, counterProblems, looksLikeEmail, loginProblems, registrationProblems } from './checks';

const line = (record: string, field: string, tag: string) =>
  `Key: '${record}.${field}' Error:Field validation for '${field}' failed on the '${tag}' tag`;

describe('explain', () => {
  it.each([
    ['a short user name', line('RegisterRequest', 'Username', 'min'), { username: 'Use at least 3 characters for the user name.' }],
    ['a long user name', line('RegisterRequest', 'Username', 'max'), { username: 'Use at most 50 characters for the user name.' }],
    ['an e-mail without a domain', line('RegisterRequest', 'Email', 'email'), { email: 'Enter a whole e-mail address, such as name@example.com.' }],
    ['a short password', line('RegisterRequest', 'Password', 'min'), { password: 'Use at least 6 characters for the password.' }],
    ['a missing login password', line('LoginRequest', 'Password', 'required'), { password: 'Enter a password.' }],
    ['an empty counter name', line('CreateCounterRequest', 'Name', 'required'), { name: 'Give the counter a name.' }],
    ['a long description', line('UpdateCounterRequest', 'Description', 'max'), { description: 'Use at most 500 characters for the description.' }],
    ['a zero amount', line('IncrementRequest', 'Value', 'required'), { amount: 'Enter a whole number other than 0, such as 5 or -3.' }],
  ])('puts %s at its field', (_name, text, fields) => {
    const explained = explain(text);
    expect(explained.fields).toEqual(fields);
    expect(explained.text).toBe(Object.values(fields)[0]);
  });

  it('reads every line of a several-field refusal, in order', () => {
    const text = [line('RegisterRequest', 'Username', 'min'), line('RegisterRequest', 'Email', 'email')].join('\n');
    const explained = explain(text);
    expect(Object.keys(explained.fields)).toEqual(['username', 'email']);
    expect(explained.text).toBe('Use at least 3 characters for the user name. Enter a whole e-mail address, such as name@example.com.');
    expect(explained.text).not.toContain('Key:');
  });

  it.each([
    ['Username or email already exists', 'username', 'already has an account'],
    ['Invalid credentials', 'password', 'The user name or the password is not right.'],
    ['Counter not found', undefined, 'This counter no longer exists'],
    ['Failed to create counter entry', undefined, 'The amount was not saved'],
    ['Invalid token', undefined, 'Log in again'],
    ['EOF', undefined, 'could not read what this page sent'],
    ["invalid character 'x' looking for beginning of value", undefined, 'could not read what this page sent'],
    ['date must not be after today', 'date', 'Choose today or an earlier day.'],
    ['Unknown time zone', 'timezone', 'Choose a time zone from the list.'],
    ['entries[4]: date must not be after today', 'file', 'Entry 5 of the file: choose today or an earlier day.'],
    ['entries[0]: an entry must be an object with a value and a date', 'file', 'Entry 1 of the file: it needs an amount and a day.'],
  ])('says %j in plain words', (text, field, words) => {
    const explained = explain(text);
    expect(explained.text).toContain(words);
    expect(explained.text).not.toBe(text);
    expect(Object.keys(explained.fields)).toEqual(field ? [field] : []);
  });

  it('tells how long to wait after too many log-ins, when the service said', () => {
    expect(explain('Too many login attempts', 30).text).toBe('Too many log-in attempts. Try again in 30 seconds.');
    expect(explain('Too many login attempts', 300).text).toBe('Too many log-in attempts. Try again in 5 minutes.');
    expect(explain('Too many login attempts').text).toBe('Too many log-in attempts. Wait a little and try again.');
  });

  it('keeps a text it does not know, and one that only looks like a binding line', () => {
    expect(explain('Something new went wrong')).toEqual({ text: 'Something new went wrong', fields: {} });
    const mixed = [line('RegisterRequest', 'Username', 'min'), 'and something else'].join('\n');
    expect(explain(mixed)).toEqual({ text: mixed, fields: {} });
    const unknownField = line('RegisterRequest', 'Role', 'required');
    expect(explain(unknownField)).toEqual({ text: unknownField, fields: {} });
  });
});

describe('the page’s own checks', () => {
  it('counts characters as the service does, an emoji as one', () => {
    expect(characters('🍵'.repeat(50))).toBe(50);
    expect(characters('é')).toBe(1);
  });

  it.each([
    ['nothing typed', '', '', '', ['username', 'email', 'password']],
    ['a two-letter name', 'ab', 'ab@example.com', 'secret', ['username']],
    ['fifty characters of three bytes', 'あ'.repeat(50), 'a@example.com', 'secret', []],
    ['fifty-one characters', 'a'.repeat(51), 'a@example.com', 'secret', ['username']],
    ['three spaces, as the service takes them', '   ', 'a@example.com', 'secret', []],
    ['an e-mail without @', 'alice', 'alice.example.com', 'secret', ['email']],
    ['an e-mail with a one-label domain', 'alice', 'alice@localhost', 'secret', ['email']],
    ['a five-character password', 'alice', 'a@example.com', 'abcde', ['password']],
    ['six characters of four bytes', 'alice', 'a@example.com', '😀'.repeat(6), []],
    ['a password beyond 72 bytes', 'alice', 'a@example.com', 'é'.repeat(37), ['password']],
  ])('registration: %s', (_name, username, email, password, fields) => {
    expect(Object.keys(registrationProblems(username, email, password))).toEqual(fields);
  });

  it.each([
    ['a@example.com', true],
    ['"quoted name"@example.com', true],
    ['a@sub.example.co', true],
    ['a@example.com.', true],
    ['@example.com', false],
    ['a@', false],
    ['a@.com', false],
    ['a@example.', false],
  ])('e-mail %j looks right: %j', (text, expected) => {
    expect(looksLikeEmail(text)).toBe(expected);
  });

  it('asks for both log-in fields', () => {
    expect(Object.keys(loginProblems('', ''))).toEqual(['username', 'password']);
    expect(loginProblems('a', 'b')).toEqual({});
  });

  it.each([
    ['a name', 'Water', '', []],
    ['spaces alone', '   ', '', ['name']],
    ['a tab and a line break', '\t\n', '', ['name']],
    ['100 characters between spaces', `  ${'n'.repeat(100)}  `, '', []],
    ['101 characters', 'n'.repeat(101), '', ['name']],
    ['100 emoji', '🍵'.repeat(100), '', []],
    ['a 500-character description', 'Water', 'd'.repeat(500), []],
    ['a 501-character description', 'Water', 'd'.repeat(501), ['description']],
  ])('counter: %s', (_name, name, description, fields) => {
    expect(Object.keys(counterProblems(name, description))).toEqual(fields);
  });
});
