import { useEffect, useMemo, useState } from 'preact/hooks';
import { Api, type Session } from './api';
import { endSession, loadSession, onSessionChange, saveSession, sessionEnd, type SessionEnd } from './session';
import { followLink, navigate, useRoute } from './router';
import { AuthPage } from './AuthPage';
import { Dashboard } from './Dashboard';
import { CounterPage } from './CounterPage';
import { StatusRegion } from './StatusRegion';
import { announce } from './announce';
import { ErrorBoundary } from './ErrorBoundary';
import { Logo } from './Logo';
import { lazyComponent } from './lazy';
import { ZoneOffer } from './ZoneOffer';
import { accountZone, endAccountZone, rememberedAccountZone, startAccountZone } from './accountZone';
import { useSignal } from './store';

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

export function App() {
  const [session, setSession] = useState<Session | null>(() => {
    const stored = loadSession();
    if (stored) rememberedAccountZone(stored.user.id);
    return stored;
  });
  const [authMessage, setAuthMessage] = useState('');
  const route = useRoute();
  const api = useMemo(() => new Api(() => loadSession()?.token ?? null), []);

  // A refused token ends the session, in plain words. A refusal of a token that the session no
  // longer holds (one replaced by a password change meanwhile) is not the session's end.
  api.onUnauthorized = (_message, token) => {
    const current = loadSession();
    if (token && current && current.token !== token) return;
    ended('refused');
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
        setSession(next);
        if (!next) setAuthMessage(END_ELSEWHERE[sessionEnd() ?? 'logged-out']);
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
      settings: 'Settings',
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

  // A password change answers with a fresh session; the earlier token is refused from then on.
  const renewed = (next: Session) => {
    saveSession(next);
    setSession(next);
  };

  // The end of the session in this tab; the other tabs hear of it through the storage event.
  const ended = (reason: SessionEnd) => {
    endSession(reason);
    setSession(null);
    setAuthMessage(END_HERE[reason]);
    navigate('/login', true);
  };

  let page;
  if (!session || route.page === 'login') {
    page = <AuthPage api={api} message={authMessage} onSignedIn={signedIn} />;
  } else if (route.page === 'dashboard') {
    // Drawn again after the zone changed here: today's totals follow the zone.
    page = <Dashboard api={api} key={`${session.user.id}/${zoneChanges}`} />;
  } else if (route.page === 'settings') {
    page = <SettingsPage api={api} session={session} onRenewed={renewed} onDeleted={() => ended('deleted')} key={session.user.id} />;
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
            <a href="/settings" onClick={followLink} aria-current={route.page === 'settings' ? 'page' : undefined}>
              Settings
            </a>
            <button type="button" class="quiet" onClick={() => ended('logged-out')}>
              Log out
            </button>
          </div>
        )}
      </header>
      <main id="main" tabIndex={-1}>
        {session && route.page !== 'login' && <ZoneOffer api={api} userId={session.user.id} />}
        <ErrorBoundary key={route.page}>{page}</ErrorBoundary>
      </main>
      <StatusRegion />
    </>
  );
}
