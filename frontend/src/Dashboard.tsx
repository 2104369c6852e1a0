import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { ApiError, type Api, type Exchange } from './api';
import type { CounterWithStats } from './types';
import { boardReducer, emptyBoard, isSortMode, shownCounters, type SortMode } from './board';
import { loadPreference, loadSession, savePreference } from './session';
import { takeEarlyList } from './earlyList';
import { announce } from './announce';
import { CounterCard } from './CounterCard';
import { CounterForm, hasDraft } from './CounterForm';
import { useIncrement } from './useIncrement';
import { lastEntry, madeEntries } from './undo';
import { useSignal } from './store';

const SEARCH_DELAY_MS = 300;

function savedSort(): SortMode {
  const saved = loadPreference('sort');
  return isSortMode(saved) ? saved : 'recent';
}

type Load = { state: 'loading' } | { state: 'ready' } | { state: 'failed'; message: string };

// The counters of an early answer that is in and good. Anything else is asked for again the usual
// way, which reports the failure.
function usableList(api: Api, reply: Exchange | null): CounterWithStats[] | null {
  if (!reply || !reply.reached || !reply.ok) return null;
  try {
    return api.countersOf(reply);
  } catch {
    return null;
  }
}

export function Dashboard({ api }: { api: Api }) {
  const [early] = useState(() => takeEarlyList(loadSession()?.token));
  const [first] = useState(() => usableList(api, early?.reply ?? null));
  const [board, dispatch] = useReducer(boardReducer, undefined, () => {
    const board = emptyBoard(savedSort());
    return first ? boardReducer(board, { type: 'loaded', counters: first }) : board;
  });
  const [load, setLoad] = useState<Load>(first ? { state: 'ready' } : { state: 'loading' });
  // The early request still under way when the dashboard opened, to be waited for, not repeated.
  const pendingEarly = useRef(first ? null : early);
  const firstListShown = useRef(first !== null);
  const [search, setSearch] = useState('');
  const [query, setQuery] = useState('');
  const [createOpen, setCreateOpen] = useState(() => hasDraft('new-counter'));
  const latest = useRef(0);

  // Only the answer to the latest request is shown, so a slow earlier search cannot overwrite it.
  const fetchList = async (text: string) => {
    const request = ++latest.current;
    setLoad((current) => (current.state === 'loading' ? current : { state: 'loading' }));
    try {
      const waiting = text === '' ? pendingEarly.current : null;
      pendingEarly.current = null;
      const counters = (waiting && usableList(api, await waiting.settled)) ?? (await api.counters(text));
      if (request !== latest.current) return;
      dispatch({ type: 'loaded', counters });
      setLoad({ state: 'ready' });
    } catch (e) {
      if (request !== latest.current) return;
      if (e instanceof ApiError && e.kind === 'unauthorized') return;
      setLoad({ state: 'failed', message: e instanceof Error ? e.message : String(e) });
    }
  };

  useEffect(() => {
    const timer = setTimeout(() => setQuery(search), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search]);

  // A layout effect, so that the first list is waited for from the first drawing on, not from
  // the frame after it.
  useLayoutEffect(() => {
    if (firstListShown.current) {
      firstListShown.current = false;
      return;
    }
    void fetchList(query);
  }, [query]);

  const increment = useIncrement(api, (action) => dispatch(action));
  const shown = shownCounters(board);
  const made = useSignal(madeEntries);

  return (
    <section aria-labelledby="dashboard-title">
      <h1 id="dashboard-title">Your counters</h1>
      <details
        class="panel create"
        open={createOpen || (load.state === 'ready' && shown.length === 0 && query === '')}
        onToggle={(e) => setCreateOpen(e.currentTarget.open)}
      >
        <summary>New counter</summary>
        <CounterForm
          idPrefix="new"
          draftKey="new-counter"
          submitLabel="Create counter"
          busyLabel="Creating…"
          onSubmit={async (name, description) => {
            const counter = await api.create(name, description);
            dispatch({ type: 'created', counter });
            announce(`Created ${counter.name}.`);
            return true;
          }}
          resetAfter
        />
      </details>
      <div class="toolbar">
        <div class="field">
          <label for="search">Search counters</label>
          <input
            id="search"
            type="search"
            value={search}
            autocomplete="off"
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </div>
        <div class="field">
          <label for="sort">Sort by</label>
          <select
            id="sort"
            value={board.sort}
            onChange={(e) => {
              const value = e.currentTarget.value;
              if (!isSortMode(value)) return;
              savePreference('sort', value);
              dispatch({ type: 'sorted', sort: value });
            }}
          >
            <option value="recent">Recent use</option>
            <option value="name">Name</option>
            <option value="created">As created</option>
          </select>
        </div>
      </div>
      {load.state === 'failed' && (
        <div class="panel problem" role="alert">
          <p>Your counters could not be loaded. {load.message}</p>
          <button type="button" onClick={() => void fetchList(query)}>
            Retry
          </button>
        </div>
      )}
      {load.state === 'loading' && shown.length === 0 && (
        <p class="loading" aria-busy="true">
          Loading counters…
        </p>
      )}
      {load.state === 'ready' && shown.length === 0 && (
        <p class="empty">{query ? `No counter matches “${query}”.` : 'No counters yet. Create your first one above.'}</p>
      )}
      {shown.length > 0 && (
        <ul class="cards" aria-busy={load.state === 'loading'} aria-label="Counters">
          {shown.map((counter) => (
            <li key={counter.id}>
              <CounterCard
                api={api}
                counter={counter}
                undoable={lastEntry(made, counter.id)}
                onIncrement={(amount) => increment(counter, amount)}
                onRenamed={(c) => dispatch({ type: 'renamed', counter: c })}
                onDeleted={() => dispatch({ type: 'deleted', counterId: counter.id })}
                onUndone={(c) => dispatch({ type: 'refreshed', counter: c })}
              />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
