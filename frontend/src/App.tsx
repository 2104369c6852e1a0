import { useEffect, useMemo, useState } from 'preact/hooks';
import { Api, offlineSince, type Session } from './api';
import { endedText, isExpired, loadSession, onSessionChange, saveSession } from './session';
import { followLink, navigate, useRoute } from './router';
import { AuthPage } from './AuthPage';
import { Dashboard } from './Dashboard';
import { CounterPage } from './CounterPage';
import { StatusRegion } from './StatusRegion';
import { SessionDialog } from './SessionDialog';
import { announce } from './announce';
import { ErrorBoundary } from './ErrorBoundary';
import { Logo } from './Logo';
import { useArrival, wantArrival } from './focus';
import { sessionRenewals, useSignal } from './store';
import { forgetOfflineData } from './offlineData';

// A session kept from an earlier visit whose token has already expired is not used: the page
// opens on log-in, saying so.
function startingSession(): { session: Session | null; message: string } {
  const kept = loadSession();
  if (kept && isExpired(kept.token)) {
    saveSession(null);
    return { session: null, message: endedText(kept.token) };
  }
  return { session: kept, message: '' };
}

export function App() {
  const [start] = useState(startingSession);
  const [session, setSession] = useState<Session | null>(start.session);
  const [authMessage, setAuthMessage] = useState(start.message);
  // A session that ended while its pages were in use: they stay, under a log-in dialog, so that
  // nothing typed is lost.
  const [ended, setEnded] = useState<{ username: string; message: string } | null>(null);
  const route = useRoute();
  const since = useSignal(offlineSince);
  const api = useMemo(() => new Api(() => loadSession()?.token ?? null), []);

  api.onUnauthorized = () => {
    const current = loadSession() ?? session;
    saveSession(null);
    if (!current) return;
    if (!ended) setEnded({ username: current.user.username, message: endedText(current.token) });
  };

  useEffect(
    () =>
      onSessionChange((next) => {
        setEnded(null);
        setSession(next);
        if (!next) {
          setAuthMessage('You were logged out in another tab.');
          wantArrival('session');
        }
      }),
    [],
  );

  // Without a session the dashboard's address is the log-in page's; any other page asks for a
  // log-in where it is and is shown once it is given. With one, the log-in page leads home.
  useEffect(() => {
    if (!session && route.page === 'dashboard') navigate('/login', true);
    if (session && !ended && route.page === 'login') navigate('/', true);
  }, [session, route.page]);

  useEffect(() => {
    const titles: Record<string, string> = {
      login: 'Log in',
      dashboard: 'Counters',
      counter: 'Counter',
      missing: 'Page not found',
    };
    document.title = `${session ? titles[route.page] : 'Log in'} · Quorrel`;
  }, [route.page, session]);

  const signedIn = (next: Session) => {
    saveSession(next);
    setAuthMessage('');
    announce(`Logged in as ${next.user.username}.`);
    if (ended && session && session.user.id === next.user.id) {
      // The same user again: the pages on screen carry on and read their data afresh.
      setSession(next);
      setEnded(null);
      sessionRenewals.set(sessionRenewals.get() + 1);
      return;
    }
    setEnded(null);
    setSession(next);
    wantArrival('session');
    if (route.page === 'login') navigate('/', true);
  };

  const logOut = (message = 'You are logged out.') => {
    saveSession(null);
    void forgetOfflineData();
    setSession(null);
    setEnded(null);
    setAuthMessage(message);
    wantArrival('session');
    navigate('/login', true);
  };

  let page;
  if (!session || route.page === 'login') {
    page = <AuthPage api={api} message={authMessage || (route.page === 'login' ? '' : 'Log in to see this page.')} onSignedIn={signedIn} />;
  } else if (route.page === 'dashboard') {
    page = <Dashboard api={api} key={session.user.id} />;
  } else if (route.page === 'counter') {
    page = <CounterPage api={api} id={route.id} key={`${session.user.id}/${route.id}`} />;
  } else {
    page = <MissingPage />;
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
            <button type="button" class="quiet" onClick={() => logOut()}>
              Log out
            </button>
          </div>
        )}
      </header>
      {since && session && (
        <p class="offline-note">
          The service cannot be reached: you see what was read at{' '}
          <time dateTime={since}>{new Date(since).toLocaleTimeString(undefined, { timeStyle: 'short' })}</time>. Taps are kept on
          this device and sent when it is back.
        </p>
      )}
      <main id="main" tabIndex={-1}>
        <ErrorBoundary key={route.page}>{page}</ErrorBoundary>
      </main>
      {ended && (
        <SessionDialog
          api={api}
          username={ended.username}
          message={ended.message}
          onSignedIn={signedIn}
          onLogOut={() => logOut('You are logged out. Log in as anyone.')}
        />
      )}
      <StatusRegion />
    </>
  );
}

function MissingPage() {
  const heading = useArrival<HTMLHeadingElement>('Page not found.');
  return (
    <section class="panel">
      <h1 ref={heading} tabIndex={-1}>
        Page not found
      </h1>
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
