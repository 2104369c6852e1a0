import { useState } from 'preact/hooks';
import { ApiError, type Api, type Session } from './api';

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
      <label for="login-username">User name</label>
      <input
        id="login-username"
        autocomplete="username"
        required
        value={username}
        onInput={(e) => setUsername(e.currentTarget.value)}
      />
      <label for="login-password">Password</label>
      <input
        id="login-password"
        type="password"
        autocomplete="current-password"
        required
        value={password}
        onInput={(e) => setPassword(e.currentTarget.value)}
      />
      {error && (
        <p class="form-error" role="alert" id="login-error">
          {error}
        </p>
      )}
      <button type="submit" disabled={busy}>
        {busy ? 'Logging in…' : 'Log in'}
      </button>
    </form>
  );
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
        void run(() => api.register(username, email, password));
      }}
    >
      <h2 id="register-title">Create an account</h2>
      <label for="register-username">User name</label>
      <input
        id="register-username"
        autocomplete="username"
        aria-describedby="register-username-hint"
        required
        value={username}
        onInput={(e) => setUsername(e.currentTarget.value)}
      />
      <p class="hint" id="register-username-hint">
        3 to 50 characters.
      </p>
      <label for="register-email">E-mail</label>
      <input
        id="register-email"
        type="email"
        autocomplete="email"
        required
        value={email}
        onInput={(e) => setEmail(e.currentTarget.value)}
      />
      <label for="register-password">Password</label>
      <input
        id="register-password"
        type="password"
        autocomplete="new-password"
        aria-describedby="register-password-hint"
        required
        value={password}
        onInput={(e) => setPassword(e.currentTarget.value)}
      />
      <p class="hint" id="register-password-hint">
        At least 6 characters.
      </p>
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" disabled={busy}>
        {busy ? 'Creating account…' : 'Create account'}
      </button>
    </form>
  );
}
