import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { ApiError, type Api } from './api';
import type { CounterWithStats } from './types';
import { boardReducer, emptyBoard, isSortMode, shownCounters, type SortMode } from './board';
import { loadPreference, savePreference } from './session';
import { announce } from './announce';
import { CounterCard } from './CounterCard';
import { CounterForm, hasDraft } from './CounterForm';
import { useIncrement } from './useIncrement';

const SEARCH_DELAY_MS = 300;

function savedSort(): SortMode {
  const saved = loadPreference('sort');
  return isSortMode(saved) ? saved : 'recent';
}

// The first list read, started as the app starts so that it overlaps loading and drawing.
let early: Promise<CounterWithStats[]> | null = null;

export function prefetchCounters(api: Api): void {
  early = api.counters('');
  early.catch(() => {});
}

type Load = { state: 'loading' } | { state: 'ready' } | { state: 'failed'; message: string };

export function Dashboard({ api }: { api: Api }) {
  const [board, dispatch] = useReducer(boardReducer, undefined, () => emptyBoard(savedSort()));
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [search, setSearch] = useState('');
  const [query, setQuery] = useState('');
  const [createOpen, setCreateOpen] = useState(() => hasDraft('new-counter'));
  const latest = useRef(0);

  // Only the answer to the latest request is shown, so a slow earlier search cannot overwrite it.
  const fetchList = async (text: string) => {
    const request = ++latest.current;
    setLoad({ state: 'loading' });
    try {
      const pending = text === '' && early ? early : api.counters(text);
      early = null;
      const counters = await pending;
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

  useEffect(() => {
    void fetchList(query);
  }, [query]);

  const increment = useIncrement(api, (action) => dispatch(action));
  const shown = shownCounters(board);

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
