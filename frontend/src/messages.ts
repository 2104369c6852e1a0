// The service's error texts as sentences a person can act on, each tied to the form field it
// concerns where there is one. The service answers in its own terms (a field's binding rule, a
// storage failure); the page shows these sentences instead, and never the raw text when it knows
// what the text means.

export type FieldName = 'username' | 'email' | 'password' | 'name' | 'description' | 'amount' | 'date' | 'timezone' | 'file';

export type FieldProblems = Partial<Record<FieldName, string>>;

export interface Explained {
  // One sentence for the whole answer, for a place that has no fields (a status line).
  text: string;
  // The sentences by field, for the forms that have them.
  fields: FieldProblems;
}

// A request record's field as the service names it in its binding texts.
const RECORD_FIELDS: Record<string, FieldName> = {
  Username: 'username',
  Email: 'email',
  Password: 'password',
  Name: 'name',
  Description: 'description',
  Value: 'amount',
};

// By field and the rule that failed. The limits are the service's own (see checks.ts).
const RULE_SENTENCES: Record<FieldName, Record<string, string>> = {
  username: {
    required: 'Enter a user name.',
    min: 'Use at least 3 characters for the user name.',
    max: 'Use at most 50 characters for the user name.',
  },
  email: {
    required: 'Enter your e-mail address.',
    email: 'Enter a whole e-mail address, such as name@example.com.',
  },
  password: {
    required: 'Enter a password.',
    min: 'Use at least 6 characters for the password.',
  },
  name: {
    required: 'Give the counter a name.',
    min: 'Give the counter a name.',
    max: 'Use at most 100 characters for the name.',
  },
  description: { max: 'Use at most 500 characters for the description.' },
  amount: { required: 'Enter a whole number other than 0, such as 5 or -3.' },
  date: {},
  timezone: {},
  file: {},
};

const UNREADABLE_REQUEST = 'The service could not read what this page sent. Reload the page and try again.';
const SESSION_REFUSED = 'Your session is no longer accepted. Log in again to carry on.';
const TRY_AGAIN = 'Try again in a moment.';

// Every other text the service sends, as it sends it.
const TEXTS: Record<string, { text: string; field?: FieldName }> = {
  'Username or email already exists': {
    field: 'username',
    text: 'That user name or e-mail address already has an account. Choose another, or log in.',
  },
  'Invalid credentials': { field: 'password', text: 'The user name or the password is not right.' },
  'Too many login attempts': { text: 'Too many log-in attempts. Wait a little and try again.' },
  'Failed to create user': { text: `The account could not be created because of a problem at the service. ${TRY_AGAIN}` },
  'Authentication failed': { text: `Logging in failed because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to get user': { text: `Your account could not be read because of a problem at the service. ${TRY_AGAIN}` },
  'Authorization header required': { text: SESSION_REFUSED },
  'Invalid authorization header format': { text: SESSION_REFUSED },
  'Invalid token': { text: SESSION_REFUSED },
  'Invalid token claims': { text: SESSION_REFUSED },
  'Counter not found': { text: 'This counter no longer exists. It may have been deleted in another tab or device.' },
  'Invalid counter ID': { text: 'There is no counter at this address.' },
  'Counter entry not found': { text: 'This entry no longer exists. It may have been deleted already.' },
  'Invalid entry ID': { text: 'There is no such entry.' },
  'Failed to create counter': { text: `The counter could not be created because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to fetch counters': { text: `Your counters could not be read because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to fetch counter': { text: `This counter could not be read because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to update counter': { text: `The changes could not be saved because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to delete counter': { text: `The counter could not be deleted because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to create counter entry': { text: `The amount was not saved because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to fetch counter entries': { text: `The entries could not be read because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to delete counter entry': { text: `The entry could not be deleted because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to fetch statistics': { text: `The daily totals could not be read because of a problem at the service. ${TRY_AGAIN}` },
  'Idempotency-Key was used with a different request': { text: UNREADABLE_REQUEST },
  'Invalid Idempotency-Key': { text: UNREADABLE_REQUEST },
  'A request with this Idempotency-Key is in progress': { text: 'The same change is still being saved. Wait a moment.' },
  'Failed to update counter entry': { text: `The entry could not be changed because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to import counter entries': { text: `The entries could not be imported because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to get settings': { text: `Your settings could not be read because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to update settings': { text: `Your settings could not be saved because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to change password': { text: `The password could not be changed because of a problem at the service. ${TRY_AGAIN}` },
  'Failed to delete account': { text: `The account could not be deleted because of a problem at the service. ${TRY_AGAIN}` },
  'Unknown time zone': { field: 'timezone', text: 'Choose a time zone from the list.' },
  'value must not be zero': { field: 'amount', text: 'Enter a whole number other than 0, such as 5 or -3.' },
  'value is required': { field: 'amount', text: 'Enter a whole number other than 0, such as 5 or -3.' },
  'value must be a whole number from -2147483648 to 2147483647': {
    field: 'amount',
    text: 'Enter a whole number from -2,147,483,648 to 2,147,483,647.',
  },
  'date must be a calendar day written YYYY-MM-DD': { field: 'date', text: 'Choose a day.' },
  'date must not be before 1900-01-01': { field: 'date', text: 'Choose a day from 1 January 1900 on.' },
  'date must not be after today': { field: 'date', text: 'Choose today or an earlier day.' },
  'entries must be a list of 1 to 10000 entries': { field: 'file', text: 'A file can hold from 1 to 10,000 entries.' },
  'an entry must be an object with a value and a date': { field: 'file', text: 'it needs an amount and a day.' },
  'request body too large': { text: 'This is more than the service takes at once. Send less at a time.' },
  'invalid request': { text: UNREADABLE_REQUEST },
  EOF: { text: UNREADABLE_REQUEST },
  'unexpected EOF': { text: UNREADABLE_REQUEST },
};

const BINDING = /^Key: '\w+\.(\w+)' Error:Field validation for '\w+' failed on the '(\w+)' tag$/;

// `retryAfter` is the seconds of a Retry-After header, where the answer had one.
export function explain(serviceText: string, retryAfter?: number): Explained {
  const lines = serviceText.split('\n');
  const fields: FieldProblems = {};
  const bound = lines.every((line) => {
    const match = BINDING.exec(line);
    const field = match ? RECORD_FIELDS[match[1]] : undefined;
    if (!match || !field) return false;
    fields[field] ??= RULE_SENTENCES[field][match[2]] ?? UNREADABLE_REQUEST;
    return true;
  });
  if (bound) return { text: [...new Set(Object.values(fields))].join(' '), fields };

  // An entry of an import, named by its place in the list.
  const item = /^entries\[(\d+)\]: (.*)$/.exec(serviceText);
  if (item) {
    const inner = TEXTS[item[2]]?.text ?? item[2];
    const text = `Entry ${Number(item[1]) + 1} of the file: ${inner.charAt(0).toLowerCase() + inner.slice(1)}`;
    return { text, fields: { file: text } };
  }

  const known = TEXTS[serviceText];
  if (known) {
    let text = known.text;
    if (serviceText === 'Too many login attempts' && retryAfter && retryAfter > 0) {
      text = `Too many log-in attempts. Try again in ${waitText(retryAfter)}.`;
    }
    return { text, fields: known.field ? { [known.field]: text } : {} };
  }
  // The decoder's own complaints: this page never sends such a body on purpose.
  if (serviceText.startsWith('invalid character ') || serviceText.startsWith('cannot decode ')) {
    return { text: UNREADABLE_REQUEST, fields: {} };
  }
  return { text: serviceText, fields: {} };
}

function waitText(seconds: number): string {
  if (seconds < 90) return seconds === 1 ? '1 second' : `${seconds} seconds`;
  const minutes = Math.ceil(seconds / 60);
  return `${minutes} minutes`;
}
