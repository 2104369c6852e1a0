import { useEffect, useState } from 'preact/hooks';
import { ApiError, messageOf, refusedSession, type Api, type Session } from './api';
import { Field, FormProblem, useProblems } from './Field';
import { useArrival } from './focus';
import { accountZone, changeAccountZone, loadAccountZone } from './accountZone';
import { browserZone, usableZone, zoneChoices, zoneLabel } from './zones';
import { formatTime } from './format';
import { announce } from './announce';
import { useSignal } from './store';

interface Props {
  api: Api;
  session: Session;
  // The fresh session a password change answers with.
  onRenewed: (session: Session) => void;
  onDeleted: () => void;
}


// One request of a form at a time: `busy` while it runs, and its failure as the form's problem,
// which takes focus (a refused password named as `wrongPassword` says); a refused session says
// nothing here, since the log-in dialog opens over the page.
function useAction() {
  const [busy, setBusy] = useState(false);
  const { formProblem: error, formRef, fail, reset } = useProblems([] as const);
  const setError = (text: string) => (text ? fail(new Error(text)) : reset());
  const run = async (action: () => Promise<void>, wrongPassword?: string) => {
    setBusy(true);
    reset();
    try {
      await action();
    } catch (err) {
      if (refusedSession(err)) return;
      fail(wrongPassword && err instanceof ApiError && err.status === 401 ? new Error(wrongPassword) : err);
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, formRef, run };
}

// The account's settings: its time zone, its password, and deleting it.
export function SettingsPage({ api, session, onRenewed, onDeleted }: Props) {
  const heading = useArrival<HTMLHeadingElement>('Settings.');
  return (
    <section class="settings" aria-labelledby="settings-title">
      <h1 id="settings-title" ref={heading} tabIndex={-1}>
        Settings
      </h1>
      <p class="lead">
        Signed in as <strong>{session.user.username}</strong> ({session.user.email}).
      </p>
      <ZoneSettings api={api} />
      <PasswordSettings api={api} username={session.user.username} onRenewed={onRenewed} />
      <DeleteAccount api={api} username={session.user.username} onDeleted={onDeleted} />
    </section>
  );
}

function ZoneSettings({ api }: { api: Api }) {
  const known = useSignal(accountZone);
  const current = known?.zone ?? null;
  // What is chosen in the list; null while it is the account's own zone.
  const [choice, setChoice] = useState<string | null>(null);
  const [loadProblem, setLoadProblem] = useState('');
  const { busy, error, setError, formRef, run } = useAction();
  const local = browserZone();
  const selected = choice ?? current ?? '';

  const load = () => {
    setLoadProblem('');
    loadAccountZone(api).catch((e) => {
      if (!refusedSession(e)) setLoadProblem(messageOf(e));
    });
  };
  useEffect(load, []);

  return (
    <form
      class="panel"
      ref={formRef}
      aria-labelledby="zone-title"
      onSubmit={async (e) => {
        e.preventDefault();
        if (!selected) return;
        void run(async () => {
          const saved = await changeAccountZone(api, selected);
          setChoice(null);
          announce(`Your days are now counted in ${zoneLabel(saved)} time.`);
        });
      }}
    >
      <h2 id="zone-title">Time zone</h2>
      {!current && !loadProblem && (
        <p class="loading" aria-busy="true">
          Loading your time zone…
        </p>
      )}
      {loadProblem && (
        <div class="problem" role="alert">
          <p>Your time zone could not be loaded. {loadProblem}</p>
          <button type="button" onClick={load}>
            Retry
          </button>
        </div>
      )}
      {current && (
        <>
          <label for="time-zone">Time zone</label>
          <select
            id="time-zone"
            value={selected}
            aria-describedby="time-zone-hint"
            onChange={(e) => {
              setError('');
              setChoice(e.currentTarget.value === current ? null : e.currentTarget.value);
            }}
          >
            {zoneChoices(current).map((zone) => (
              <option key={zone} value={zone}>
                {zoneLabel(zone)}
              </option>
            ))}
          </select>
          <p class="hint" id="time-zone-hint">
            Today, the last 7 days and the month are counted by this zone’s calendar. It is{' '}
            {formatTime(new Date().toISOString(), usableZone(selected))} there now. Entries already stored keep their
            days.
          </p>
          <FormProblem text={error} />
          <div class="actions">
            <button type="submit" disabled={busy || selected === current}>
              {busy ? 'Saving…' : 'Save time zone'}
            </button>
            {local && local !== selected && (
              <button type="button" class="quiet" onClick={() => setChoice(local === current ? null : local)}>
                Use this browser’s zone ({zoneLabel(local)})
              </button>
            )}
          </div>
        </>
      )}
    </form>
  );
}

// The length of a password as the service counts it, in characters rather than UTF-16 units.
const characters = (text: string) => [...text].length;
const MIN_PASSWORD = 6;

function PasswordSettings({
  api,
  username,
  onRenewed,
}: {
  api: Api;
  username: string;
  onRenewed: (session: Session) => void;
}) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [done, setDone] = useState('');
  const { busy, error, setError, formRef, run } = useAction();
  return (
    <form
      class="panel"
      ref={formRef}
      aria-labelledby="password-title"
      onSubmit={async (e) => {
        e.preventDefault();
        setError('');
        setDone('');
        if (characters(next) < MIN_PASSWORD) {
          setError(`The new password must have at least ${MIN_PASSWORD} characters.`);
          return;
        }
        void run(async () => {
          onRenewed(await api.changePassword(current, next));
          setCurrent('');
          setNext('');
          setDone('Your password was changed. Sessions on other devices have ended.');
          announce('Password changed.');
        }, 'The current password is wrong.');
      }}
    >
      <h2 id="password-title">Password</h2>
      {/* The user name lets password managers file the new password under the right account. */}
      <input type="text" hidden autocomplete="username" value={username} readOnly />
      <Field
        id="current-password"
        label="Current password"
        type="password"
        autocomplete="current-password"
        value={current}
        onValue={setCurrent}
      />
      <Field
        id="new-password"
        label="New password"
        type="password"
        autocomplete="new-password"
        hint={`At least ${MIN_PASSWORD} characters.`}
        value={next}
        onValue={setNext}
      />
      <FormProblem text={error} />
      {done && <p class="done">{done}</p>}
      <div class="actions">
        <button type="submit" disabled={busy}>
          {busy ? 'Changing password…' : 'Change password'}
        </button>
      </div>
    </form>
  );
}

function DeleteAccount({ api, username, onDeleted }: { api: Api; username: string; onDeleted: () => void }) {
  const [password, setPassword] = useState('');
  const [typed, setTyped] = useState('');
  const { busy, error, formRef, run } = useAction();
  const confirmed = typed === username;
  return (
    <form
      class="panel danger-zone"
      ref={formRef}
      aria-labelledby="delete-title"
      onSubmit={async (e) => {
        e.preventDefault();
        if (!confirmed) return;
        void run(async () => {
          await api.deleteAccount(password);
          onDeleted();
        }, 'The password is wrong.');
      }}
    >
      <h2 id="delete-title">Delete account</h2>
      <p>Deleting the account removes it with all its counters and their entries, at once and for good.</p>
      <Field
        id="delete-password"
        label="Password"
        type="password"
        autocomplete="current-password"
        value={password}
        onValue={setPassword}
      />
      <Field
        id="delete-confirm"
        label={`Type your user name, ${username}, to confirm`}
        autocomplete="off"
        value={typed}
        onValue={setTyped}
      />
      <FormProblem text={error} />
      <div class="actions">
        <button type="submit" class="danger" disabled={busy || !confirmed}>
          {busy ? 'Deleting account…' : 'Delete account'}
        </button>
      </div>
    </form>
  );
}
