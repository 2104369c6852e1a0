import { useState } from 'preact/hooks';
import { ApiError, UNKNOWN_ZONE, type Api, type Session } from './api';
import { Field, FormProblem, useProblems } from './Field';
import { loginProblems, registrationProblems } from './checks';
import { useArrival } from './focus';
import { browserZone } from './zones';

interface Props {
  api: Api;
  message: string;
  onSignedIn: (session: Session) => void;
}

// Log-in and registration side by side. The page's own checks and the service's answers are told
// at the field they concern, and what was typed stays when a request fails.
export function AuthPage({ api, message, onSignedIn }: Props) {
  const heading = useArrival<HTMLHeadingElement>(message || 'Log in or create an account.');
  return (
    <section class="auth">
      <h1 ref={heading} tabIndex={-1}>
        Welcome to Quorrel
      </h1>
      <p class="lead">Count anything, day by day.</p>
      {message && (
        <p class="notice" role="alert">
          {message}
        </p>
      )}
      <div class="auth-forms">
        <LoginForm api={api} onSignedIn={onSignedIn} />
        <RegisterForm api={api} onSignedIn={onSignedIn} />
      </div>
    </section>
  );
}

function useSubmit(onSignedIn: (s: Session) => void, fail: (error: unknown) => void) {
  const [busy, setBusy] = useState(false);
  const run = async (call: () => Promise<Session>) => {
    setBusy(true);
    try {
      const session = await call();
      if (!session || typeof session.token !== 'string' || !session.user) {
        throw new ApiError('http', 'The service sent an answer without a session.');
      }
      onSignedIn(session);
    } catch (e) {
      fail(e);
      setBusy(false);
    }
  };
  return { busy, run };
}

interface LoginProps {
  api: Api;
  onSignedIn: (s: Session) => void;
  // The user name to start with, when a session of that user has ended.
  username?: string;
  idPrefix?: string;
  title?: string;
}

export function LoginForm({ api, onSignedIn, username: known = '', idPrefix = 'login', title = 'Log in' }: LoginProps) {
  const [username, setUsername] = useState(known);
  const [password, setPassword] = useState('');
  const { problems, formProblem, formRef, check, fail, edit } = useProblems(['username', 'password'] as const);
  const { busy, run } = useSubmit(onSignedIn, fail);
  return (
    <form
      class="panel"
      ref={formRef}
      noValidate
      aria-labelledby={`${idPrefix}-title`}
      onSubmit={(e) => {
        e.preventDefault();
        if (busy || !check(loginProblems(username, password))) return;
        void run(() => api.login(username, password));
      }}
    >
      <h2 id={`${idPrefix}-title`}>{title}</h2>
      <Field
        id={`${idPrefix}-username`}
        label="User name"
        autocomplete="username"
        value={username}
        error={problems.username}
        onValue={edit('username', setUsername)}
      />
      <Field
        id={`${idPrefix}-password`}
        label="Password"
        type="password"
        autocomplete="current-password"
        value={password}
        error={problems.password}
        onValue={edit('password', setPassword)}
      />
      <FormProblem text={formProblem} />
      <button type="submit" disabled={busy}>
        {busy ? 'Logging in…' : 'Log in'}
      </button>
    </form>
  );
}

// A registration in the browser's time zone, so that the account's days are the user's from
// the start. A zone the service does not know is left out (the account then counts in UTC, and
// the settings page can change it), rather than failing the registration.
async function registerHere(api: Api, username: string, email: string, password: string): Promise<Session> {
  const zone = browserZone();
  try {
    return await api.register(username, email, password, zone ?? undefined);
  } catch (e) {
    if (zone && e instanceof ApiError && e.status === 400 && e.serviceText === UNKNOWN_ZONE) {
      return api.register(username, email, password);
    }
    throw e;
  }
}

function RegisterForm({ api, onSignedIn }: { api: Api; onSignedIn: (s: Session) => void }) {
  const [username, setUsername] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { problems, formProblem, formRef, check, fail, edit } = useProblems(['username', 'email', 'password'] as const);
  const { busy, run } = useSubmit(onSignedIn, fail);
  return (
    <form
      class="panel"
      ref={formRef}
      noValidate
      aria-labelledby="register-title"
      onSubmit={(e) => {
        e.preventDefault();
        if (busy || !check(registrationProblems(username, email, password))) return;
        void run(() => registerHere(api, username, email, password));
      }}
    >
      <h2 id="register-title">Create an account</h2>
      <Field
        id="register-username"
        label="User name"
        autocomplete="username"
        hint="3 to 50 characters."
        value={username}
        error={problems.username}
        onValue={edit('username', setUsername)}
      />
      <Field
        id="register-email"
        label="E-mail"
        type="email"
        autocomplete="email"
        value={email}
        error={problems.email}
        onValue={edit('email', setEmail)}
      />
      <Field
        id="register-password"
        label="Password"
        type="password"
        autocomplete="new-password"
        hint="At least 6 characters."
        value={password}
        error={problems.password}
        onValue={edit('password', setPassword)}
      />
      <FormProblem text={formProblem} />
      <button type="submit" disabled={busy}>
        {busy ? 'Creating account…' : 'Create account'}
      </button>
    </form>
  );
}
