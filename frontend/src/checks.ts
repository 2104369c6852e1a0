// The service's rules for what a form sends, checked in the page before sending so that a mistake
// is told at its field at once. Lengths count characters as the service does (code points, not
// UTF-16 units, so an emoji is one). The page never refuses what the service would take, with one
// exception: a counter name of spaces alone, which the service stores but which makes a card
// without a heading and a page that cannot be found.
import type { FieldProblems } from './messages';
import { parseAmount } from './format';

export const USERNAME_MIN = 3;
export const USERNAME_MAX = 50;
export const PASSWORD_MIN = 6;
// Only this many bytes of a password can be hashed; the service answers a longer one with a
// failure of its own.
export const PASSWORD_MAX_BYTES = 72;
export const NAME_MAX = 100;
export const DESCRIPTION_MAX = 500;

export function characters(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

// A loose form of the service's e-mail grammar: it catches the usual slips (no "@", nothing
// before it, a domain without a dot) and leaves every finer point to the service, whose answer
// is shown at the same field.
export function looksLikeEmail(text: string): boolean {
  const at = text.lastIndexOf('@');
  if (at <= 0) return false;
  const domain = text.slice(at + 1).replace(/\.$/, '');
  return /^[^\s@.][^\s@]*\.[^\s@.]+$/.test(domain);
}

export function registrationProblems(username: string, email: string, password: string): FieldProblems {
  const problems: FieldProblems = {};
  const nameLength = characters(username);
  if (nameLength === 0) problems.username = 'Enter a user name.';
  else if (nameLength < USERNAME_MIN) problems.username = `Use at least ${USERNAME_MIN} characters for the user name.`;
  else if (nameLength > USERNAME_MAX) problems.username = `Use at most ${USERNAME_MAX} characters for the user name (this one has ${nameLength}).`;
  if (email === '') problems.email = 'Enter your e-mail address.';
  else if (!looksLikeEmail(email)) problems.email = 'Enter a whole e-mail address, such as name@example.com.';
  if (password === '') problems.password = 'Enter a password.';
  else if (characters(password) < PASSWORD_MIN) problems.password = `Use at least ${PASSWORD_MIN} characters for the password.`;
  else if (utf8Bytes(password) > PASSWORD_MAX_BYTES) {
    problems.password = `This password is too long to be stored: use fewer characters (at most ${PASSWORD_MAX_BYTES} letters of the English alphabet, fewer of others).`;
  }
  return problems;
}

export function loginProblems(username: string, password: string): FieldProblems {
  const problems: FieldProblems = {};
  if (username === '') problems.username = 'Enter your user name.';
  if (password === '') problems.password = 'Enter your password.';
  return problems;
}

export function counterProblems(name: string, description: string): FieldProblems {
  const problems: FieldProblems = {};
  const nameLength = characters(name.trim());
  if (nameLength === 0) problems.name = 'Give the counter a name: it cannot be blank.';
  else if (nameLength > NAME_MAX) problems.name = `Use at most ${NAME_MAX} characters for the name (this one has ${nameLength}).`;
  const descriptionLength = characters(description);
  if (descriptionLength > DESCRIPTION_MAX) {
    problems.description = `Use at most ${DESCRIPTION_MAX} characters for the description (this one has ${descriptionLength}).`;
  }
  return problems;
}

export const AMOUNT_PROBLEM = 'Enter a whole number other than 0, such as 5 or -3.';

export function amountProblem(text: string): string | null {
  return parseAmount(text) === null ? AMOUNT_PROBLEM : null;
}
