import { useEffect, useMemo, useState } from 'preact/hooks';
import { Api, type Session } from './api';
import { loadSession, onSessionChange, saveSession } from './session';
import { followLink, navigate, useRoute } from './router';
import { AuthPage } from './AuthPage';
import { Dashboard } from './Dashboard';
import { CounterPage } from './CounterPage';
import { StatusRegion } from './StatusRegion';
import { announce } from './announce';
import { ErrorBoundary } from './ErrorBoundary';
import { Logo } from './Logo';

export function App() {
  const [session, setSession] = useState<Session | null>(loadSession);
  const [authMessage, setAuthMessage] = useState('');
  const route = useRoute();
  const api = useMemo(() => new Api(() => loadSession()?.token ?? null), []);

  api.onUnauthorized = (message) => {
    saveSession(null);
    setSession(null);
    setAuthMessage(`Your session has ended (${message}). Please log in again.`);
    navigate('/login', true);
  };

  useEffect(
    () =>
      onSessionChange((next) => {
        setSession(next);
        if (!next) setAuthMessage('You were logged out in another tab.');
      }),
    [],
  );

  // Without a session every page is the log-in page; with one, the log-in page leads home.
  useEffect(() => {
    if (!session && route.page !== 'login') navigate('/login', true);
    if (session && route.page === 'login') navigate('/', true);
  }, [session, route.page]);

  useEffect(() => {
    const titles: Record<string, string> = {
      login: 'Log in',
      dashboard: 'Counters',
      counter: 'Counter',
      missing: 'Page not found',
    };
    document.title = `${titles[route.page]} · Quorrel`;
  }, [route.page]);

  const signedIn = (next: Session) => {
    saveSession(next);
    setSession(next);
    setAuthMessage('');
    announce(`Signed in as ${next.user.username}.`);
    navigate('/', true);
  };

  const logOut = () => {
    saveSession(null);
    setSession(null);
    setAuthMessage('You are logged out.');
    navigate('/login', true);
  };

  let page;
  if (!session || route.page === 'login') {
    page = <AuthPage api={api} message={authMessage} onSignedIn={signedIn} />;
  } else if (route.page === 'dashboard') {
    page = <Dashboard api={api} key={session.user.id} />;
  } else if (route.page === 'counter') {
    page = <CounterPage api={api} id={route.id} key={`${session.user.id}/${route.id}`} />;
  } else {
    page = (
      <section class="panel">
        <h1>Page not found</h1>
        <p>
          There is nothing at this address.{' '}
          <a href="/" onClick={followLink}>
            Go to your counters
          </a>
          .
        </p>
      </section>
    );
  }

  return (
    <>
      <a class="skip" href="#main">
        Skip to content
      </a>
      <header class="bar">
        <a class="brand" href="/" onClick={followLink}>
          <Logo />
          Quorrel
        </a>
        {session && (
          <div class="who">
            <span class="user" title={session.user.username}>
              {session.user.username}
            </span>
            <button type="button" class="quiet" onClick={logOut}>
              Log out
            </button>
          </div>
        )}
      </header>
      <main id="main" tabIndex={-1}>
        <ErrorBoundary key={route.page}>{page}</ErrorBoundary>
      </main>
      <StatusRegion />
    </>
  );
}
