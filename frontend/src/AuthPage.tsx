import { useState } from 'preact/hooks';
import { ApiError, UNKNOWN_ZONE, type Api, type Session } from './api';
import { browserZone } from './zones';

interface Props {
  api: Api;
  message: string;
  onSignedIn: (session: Session) => void;
}

// Log-in and registration side by side; each form shows the service's own answer next to it and
// keeps what was typed when a request fails.
export function AuthPage({ api, message, onSignedIn }: Props) {
  return (
    <section class="auth">
      <h1>Welcome to Quorrel</h1>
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

function useSubmit(onSignedIn: (s: Session) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (call: () => Promise<Session>) => {
    setBusy(true);
    setError('');
    try {
      const session = await call();
      if (!session || typeof session.token !== 'string' || !session.user) {
        throw new ApiError('http', 'The service sent an answer without a session.');
      }
      onSignedIn(session);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setBusy(false);
    }
  };
  return { busy, error, run };
}

interface FieldProps {
  id: string;
  label: string;
  value: string;
  onValue: (value: string) => void;
  type?: string;
  autocomplete: string;
  hint?: string;
}

// A labelled, required text field with an optional hint read out with it.
export function Field({ id, label, value, onValue, type = 'text', autocomplete, hint }: FieldProps) {
  return (
    <>
      <label for={id}>{label}</label>
      <input
        id={id}
        type={type}
        autocomplete={autocomplete}
        aria-describedby={hint ? `${id}-hint` : undefined}
        required
        value={value}
        onInput={(e) => onValue(e.currentTarget.value)}
      />
      {hint && (
        <p class="hint" id={`${id}-hint`}>
          {hint}
        </p>
      )}
    </>
  );
}

export function FormError({ error }: { error: string }) {
  return error ? (
    <p class="form-error" role="alert">
      {error}
    </p>
  ) : null;
}

function LoginForm({ api, onSignedIn }: { api: Api; onSignedIn: (s: Session) => void }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useSubmit(onSignedIn);
  return (
    <form
      class="panel"
      aria-labelledby="login-title"
      onSubmit={(e) => {
        e.preventDefault();
        void run(() => api.login(username, password));
      }}
    >
      <h2 id="login-title">Log in</h2>
      <Field id="login-username" label="User name" autocomplete="username" value={username} onValue={setUsername} />
      <Field
        id="login-password"
        label="Password"
        type="password"
        autocomplete="current-password"
        value={password}
        onValue={setPassword}
      />
      <FormError error={error} />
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
    if (zone && e instanceof ApiError && e.status === 400 && e.message === UNKNOWN_ZONE) {
      return api.register(username, email, password);
    }
    throw e;
  }
}

function RegisterForm({ api, onSignedIn }: { api: Api; onSignedIn: (s: Session) => void }) {
  const [username, setUsername] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useSubmit(onSignedIn);
  return (
    <form
      class="panel"
      aria-labelledby="register-title"
      onSubmit={(e) => {
        e.preventDefault();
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
        onValue={setUsername}
      />
      <Field id="register-email" label="E-mail" type="email" autocomplete="email" value={email} onValue={setEmail} />
      <Field
        id="register-password"
        label="Password"
        type="password"
        autocomplete="new-password"
        hint="At least 6 characters."
        value={password}
        onValue={setPassword}
      />
      <FormError error={error} />
      <button type="submit" disabled={busy}>
        {busy ? 'Creating account…' : 'Create account'}
      </button>
    </form>
  );
}
