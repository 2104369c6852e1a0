import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { ApiError, offlineSince, type Api, type Exchange } from './api';
import { loadKeptList, saveKeptList } from './offlineData';
import type { CounterWithStats } from './types';
import { boardReducer, emptyBoard, isSortMode, shownCounters, type Board, type BoardAction, type SortMode } from './board';
import { loadPreference, loadSession, savePreference } from './session';
import { takeEarlyList } from './earlyList';
import { announce } from './announce';
import { CounterCard, cardId } from './CounterCard';
import { CounterForm, hasDraft } from './CounterForm';
import { useIncrement } from './useIncrement';
import { lastEntry, madeEntries } from './undo';
import { sessionRenewals, useSignal } from './store';
import { savedScroll } from './router';
import { focusElement, takeArrival } from './focus';
import { waitingTaps } from './taps';

const SEARCH_DELAY_MS = 300;

function savedSort(): SortMode {
  const saved = loadPreference('sort');
  return isSortMode(saved) ? saved : 'recent';
}

type Load = { state: 'loading' } | { state: 'ready' } | { state: 'failed'; message: string };

// The dashboard as it was last left in this tab, so that coming back shows it at once (and in
// the same place) while the list is read again.
interface Kept {
  userId: number;
  board: Board;
  search: string;
  // The counter whose page was opened from here, whose card takes focus on the way back.
  opened: number | null;
}
let kept: Kept | null = null;

// A change made elsewhere (the counter's own page) to a counter of the kept dashboard.
export function keptBoardChange(action: BoardAction): void {
  if (kept) kept = { ...kept, board: boardReducer(kept.board, action) };
}

// The counters of an early answer that is in and good. Anything else is asked for again the usual
// way, which reports the failure.
function usableList(api: Api, reply: Exchange | null, userId: number): CounterWithStats[] | null {
  if (!reply || !reply.reached || !reply.ok) return null;
  try {
    return keptIfNewer(userId, reply) ?? api.countersOf(reply);
  } catch {
    return null;
  }
}

// With the service out of reach (no answer, or the worker's copy of an earlier one), the figures
// this page kept, when they are newer.
function keptIfNewer(userId: number, reply: Exchange): CounterWithStats[] | null {
  if (reply.reached && !reply.savedAt) return null;
  const mine = loadKeptList<CounterWithStats>(userId);
  if (!mine || (reply.reached && mine.at <= reply.savedAt!)) return null;
  offlineSince.set(mine.at);
  return mine.counters;
}

function countText(n: number): string {
  return n === 1 ? '1 counter' : `${n} counters`;
}

export function Dashboard({ api }: { api: Api }) {
  const session = loadSession();
  const userId = session?.user.id ?? 0;
  const [early] = useState(() => takeEarlyList(session?.token));
  const [before] = useState(() => (kept && kept.userId === session?.user.id ? kept : null));
  const [first] = useState(() => (before ? null : usableList(api, early?.reply ?? null, session?.user.id ?? 0)));
  const [board, dispatch] = useReducer(boardReducer, undefined, () => {
    if (before) return { ...before.board, pending: [] };
    const board = emptyBoard(savedSort());
    return first ? boardReducer(board, { type: 'loaded', counters: first }) : board;
  });
  const [load, setLoad] = useState<Load>(first || before ? { state: 'ready' } : { state: 'loading' });
  // The early request still under way when the dashboard opened, to be waited for, not repeated.
  const pendingEarly = useRef(first || before ? null : early);
  const firstListShown = useRef(first !== null);
  const [search, setSearch] = useState(before?.search ?? '');
  const [query, setQuery] = useState(before?.search ?? '');
  const [createOpen, setCreateOpen] = useState(() => hasDraft('new-counter'));
  const opened = useRef<number | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const latest = useRef(0);
  // Where focus goes once the list is drawn again (after a creation or a deletion).
  const focusAfter = useRef<string | null>(null);

  // Only the answer to the latest request is shown, so a slow earlier search cannot overwrite it.
  const fetchList = async (text: string) => {
    const request = ++latest.current;
    setLoad((current) => (current.state === 'loading' ? current : { state: 'loading' }));
    try {
      const waiting = text === '' ? pendingEarly.current : null;
      pendingEarly.current = null;
      const early = waiting ? await waiting.settled : null;
      const reply = early && usableList(api, early, userId) ? early : await api.countersReply(text);
      if (request !== latest.current) return;
      const counters = (text === '' ? keptIfNewer(userId, reply) : null) ?? api.countersOf(reply);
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

  useEffect(() => sessionRenewals.subscribe(() => void fetchList(query)), [query]);

  // Coming back: the kept list is already drawn, so the page returns to where it was scrolled and
  // focus to the card that was opened. Arriving otherwise: focus to the heading.
  useLayoutEffect(() => {
    const arrival = takeArrival();
    if (arrival === 'pop' && before) {
      const scroll = savedScroll();
      if (scroll !== null) window.scrollTo(0, scroll);
      const card = before.opened !== null ? document.getElementById(cardId(before.opened)) : null;
      if (focusElement(card?.querySelector('.card-title a'), true)) {
        announce(`Back at your counters, at ${card?.querySelector('.card-title')?.textContent ?? 'the same place'}.`);
        return;
      }
    }
    if (arrival) {
      focusElement(heading.current, true);
      announce(`Your counters${shownCounters(board).length ? ', ' + countText(shownCounters(board).length) : ''}.`);
    }
  }, []);

  // The figures as known here, kept for a page opened while the service is out of reach. Written
  // after each drawing that changed them (a few dozen kilobytes for a hundred counters).
  useEffect(() => {
    if (load.state !== 'ready' || query !== '' || offlineSince.get() !== null) return;
    saveKeptList(userId, Object.values(board.counters));
  }, [board.counters, load.state, query]);

  const current = useRef({ board, search });
  current.current = { board, search };
  useEffect(
    () => () => {
      kept = { userId: session?.user.id ?? 0, ...current.current, opened: opened.current };
    },
    [],
  );

  useLayoutEffect(() => {
    if (!focusAfter.current) return;
    const target = document.querySelector(focusAfter.current);
    if (target) {
      focusAfter.current = null;
      focusElement(target);
    }
  });

  const boardNow = useRef(board);
  boardNow.current = board;
  const increment = useIncrement(api, (action) => dispatch(action), () => boardNow.current.pending.map((p) => p.op));
  const waiting = useSignal(waitingTaps);
  const shown = shownCounters(board);
  const made = useSignal(madeEntries);
  const nothingYet = load.state === 'ready' && shown.length === 0 && query === '';
  const formShown = createOpen || nothingYet;

  const closeCreate = () => {
    setCreateOpen(false);
    requestAnimationFrame(() => focusElement(document.getElementById('new-counter-button')));
  };

  // After a card goes, focus moves to the one that took its place (or the one before, or the
  // heading when none is left).
  const deleted = (id: number) => {
    const index = board.order.indexOf(id);
    const rest = board.order.filter((other) => other !== id);
    const next = rest[Math.min(index, rest.length - 1)];
    focusAfter.current = next !== undefined ? `#${cardId(next)} .card-title a` : '#dashboard-title';
    dispatch({ type: 'deleted', counterId: id });
  };

  return (
    <section aria-labelledby="dashboard-title">
      <div class="page-head">
        <h1 id="dashboard-title" ref={heading} tabIndex={-1}>
          Your counters
        </h1>
        {!nothingYet && (
          <button
            type="button"
            id="new-counter-button"
            class="quiet"
            aria-expanded={formShown}
            aria-controls="new-counter-panel"
            onClick={() => (formShown ? closeCreate() : setCreateOpen(true))}
          >
            + New counter
          </button>
        )}
      </div>
      {formShown && (
        <div class="panel create" id="new-counter-panel" role="region" aria-labelledby="new-counter-title">
          <h2 id="new-counter-title">New counter</h2>
          <CounterForm
            idPrefix="new"
            draftKey="new-counter"
            submitLabel="Create counter"
            busyLabel="Creating…"
            onCancel={nothingYet ? undefined : closeCreate}
            focusOnOpen={createOpen}
            onSubmit={async (name, description) => {
              const counter = await api.create(name, description);
              dispatch({ type: 'created', counter });
              announce(`Created ${counter.name}.`);
              setCreateOpen(false);
              focusAfter.current = `#${cardId(counter.id)} .card-title a`;
              return true;
            }}
            resetAfter
          />
        </div>
      )}
      {(shown.length > 0 || query !== '' || search !== '') && (
        <div class="toolbar">
          <div class="field search">
            <label for="search">Search counters</label>
            <input
              id="search"
              type="search"
              value={search}
              autocomplete="off"
              onInput={(e) => setSearch(e.currentTarget.value)}
            />
          </div>
          <div class="field sort">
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
      )}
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
      {load.state === 'ready' && shown.length === 0 && query !== '' && <p class="empty">No counter matches “{query}”.</p>}
      {nothingYet && <p class="empty">No counters yet. Create your first one above.</p>}
      {shown.length > 0 && (
        <ul class="cards" aria-busy={load.state === 'loading'} aria-label="Counters">
          {shown.map((counter) => (
            <li key={counter.id}>
              <CounterCard
                api={api}
                counter={counter}
                undoable={lastEntry(made, counter.id)}
                waiting={waiting.filter((t) => t.counterId === counter.id).length}
                onIncrement={(amount) => increment(counter, amount)}
                onRenamed={(c) => dispatch({ type: 'renamed', counter: c })}
                onDeleted={() => deleted(counter.id)}
                onUndone={(c) => dispatch({ type: 'refreshed', counter: c })}
                onOpen={() => (opened.current = counter.id)}
              />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
