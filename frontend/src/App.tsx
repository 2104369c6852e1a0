import { useEffect, useMemo, useState } from 'preact/hooks';
import { Api, offlineSince, type Session } from './api';
import {
  endedText,
  endSession,
  isExpired,
  loadSession,
  onSessionChange,
  saveSession,
  sessionEnd,
  type SessionEnd,
} from './session';
import { followLink, navigate, useRoute } from './router';
import { AuthPage } from './AuthPage';
import { Dashboard } from './Dashboard';
import { CounterPage } from './CounterPage';
import { StatusRegion } from './StatusRegion';
import { SessionDialog } from './SessionDialog';
import { announce } from './announce';
import { ErrorBoundary } from './ErrorBoundary';
import { Logo } from './Logo';
import { lazyComponent } from './lazy';
import { ZoneOffer } from './ZoneOffer';
import { accountZone, endAccountZone, rememberedAccountZone, startAccountZone } from './accountZone';
import { useArrival, wantArrival } from './focus';
import { sessionRenewals, useSignal } from './store';
import { forgetOfflineData } from './offlineData';

// The settings page is fetched when first opened.
const SettingsPage = lazyComponent(() => import('./SettingsPage').then((m) => m.SettingsPage));

// What log-in says after a session ended, in the tab where it ended and in the others.
const END_HERE: Record<SessionEnd, string> = {
  'logged-out': 'You are logged out.',
  refused: 'Your session has ended. Please log in again.',
  deleted: 'Your account was deleted.',
};
const END_ELSEWHERE: Record<SessionEnd, string> = {
  'logged-out': 'You were logged out in another tab.',
  refused: 'Your session has ended. Please log in again.',
  deleted: 'Your account was deleted in another tab.',
};

// A session kept from an earlier visit whose token has already expired is not used: the page
// opens on log-in, saying so.
function startingSession(): { session: Session | null; message: string } {
  const kept = loadSession();
  if (kept && isExpired(kept.token)) {
    endSession('refused');
    return { session: null, message: endedText(kept.token) };
  }
  return { session: kept, message: '' };
}

export function App() {
  const [start] = useState(startingSession);
  const [session, setSession] = useState<Session | null>(() => {
    if (start.session) rememberedAccountZone(start.session.user.id);
    return start.session;
  });
  const [authMessage, setAuthMessage] = useState(start.message);
  // A session that ended while its pages were in use: they stay, under a log-in dialog, so that
  // nothing typed is lost.
  const [ended, setEnded] = useState<{ username: string; message: string } | null>(null);
  const route = useRoute();
  const since = useSignal(offlineSince);
  const api = useMemo(() => new Api(() => loadSession()?.token ?? null), []);

  // A refused token ends the session, in plain words, over the page. A refusal of a token that
  // the session no longer holds (one replaced by a password change meanwhile) ends nothing.
  api.onUnauthorized = (_message, token) => {
    const stored = loadSession();
    if (token && stored && stored.token !== token) return;
    const current = stored ?? session;
    endSession('refused');
    if (!current) return;
    if (!ended) setEnded({ username: current.user.username, message: endedText(current.token) });
  };

  const userId = session?.user.id;
  useEffect(() => {
    if (userId === undefined) endAccountZone();
    else startAccountZone(api, userId);
  }, [userId]);
  const zoneChanges = useSignal(accountZone)?.changes ?? 0;

  useEffect(
    () =>
      onSessionChange((next) => {
        setEnded(null);
        setSession(next);
        if (!next) {
          setAuthMessage(END_ELSEWHERE[sessionEnd() ?? 'logged-out']);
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
      settings: 'Settings',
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

  // A password change answers with a fresh session; the earlier token is refused from then on.
  const renewed = (next: Session) => {
    saveSession(next);
    setSession(next);
  };

  // The end of the session in this tab; the other tabs hear of it through the storage event.
  const logOut = (reason: SessionEnd = 'logged-out', message = END_HERE[reason]) => {
    endSession(reason);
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
    // Drawn again after the zone changed here: today's totals follow the zone.
    page = <Dashboard api={api} key={`${session.user.id}/${zoneChanges}`} />;
  } else if (route.page === 'settings') {
    page = <SettingsPage api={api} session={session} onRenewed={renewed} onDeleted={() => logOut('deleted')} key={session.user.id} />;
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
            <a href="/settings" onClick={followLink} aria-current={route.page === 'settings' ? 'page' : undefined}>
              Settings
            </a>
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
        {session && route.page !== 'login' && <ZoneOffer api={api} userId={session.user.id} />}
        <ErrorBoundary key={route.page}>{page}</ErrorBoundary>
      </main>
      {ended && (
        <SessionDialog
          api={api}
          username={ended.username}
          message={ended.message}
          onSignedIn={signedIn}
          onLogOut={() => logOut('logged-out', 'You are logged out. Log in as anyone.')}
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
