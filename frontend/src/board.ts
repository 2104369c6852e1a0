// The dashboard's state: the counters as the service last reported them, the increments sent
// but not yet answered, and the order in which the cards stand. Taps change the shown totals at
// once and never the order; the order is computed again only when the list is loaded or the
// user picks another sort.
import type { CounterWithStats, Counter } from './types';

export type SortMode = 'name' | 'recent' | 'created';

export interface Pending {
  op: number;
  counterId: number;
  amount: number;
}

export interface Board {
  counters: Record<number, CounterWithStats>;
  order: number[];
  pending: Pending[];
  sort: SortMode;
}

export type BoardAction =
  | { type: 'loaded'; counters: CounterWithStats[] }
  | { type: 'sorted'; sort: SortMode }
  | { type: 'created'; counter: Counter }
  | { type: 'renamed'; counter: Counter }
  | { type: 'deleted'; counterId: number }
  | { type: 'sent'; op: number; counterId: number; amount: number }
  | { type: 'settled'; op: number }
  | { type: 'failed'; op: number }
  | { type: 'refreshed'; counter: CounterWithStats };

export function emptyBoard(sort: SortMode): Board {
  return { counters: {}, order: [], pending: [], sort };
}

// Made when first needed: the first use of the locale's collation costs tens of milliseconds.
let names: Intl.Collator | undefined;

// A time stamp of the service as milliseconds with their fraction. Its stamps drop trailing
// zeros of the fraction, so they do not sort as text ("…:05Z" would come after "…:05.5Z").
export function stampTime(stamp: string): number {
  const extra = /\.\d{3}(\d+)/.exec(stamp);
  return Date.parse(stamp) + (extra ? Number('0.' + extra[1]) : 0);
}

function compare(sort: SortMode, a: CounterWithStats, b: CounterWithStats): number {
  switch (sort) {
    case 'name':
      names ??= new Intl.Collator(undefined, { sensitivity: 'base' });
      return names.compare(a.name, b.name) || a.id - b.id;
    case 'recent':
      return stampTime(b.updated_at) - stampTime(a.updated_at) || b.id - a.id;
    case 'created':
      return a.id - b.id;
  }
}

function ordered(counters: Record<number, CounterWithStats>, sort: SortMode): number[] {
  return Object.values(counters)
    .sort((a, b) => compare(sort, a, b))
    .map((c) => c.id);
}

// The counter with `amount` counted today (and so in every period) over `entries` more entries.
export function withAmount(counter: CounterWithStats, amount: number, entries: number): CounterWithStats {
  return {
    ...counter,
    total_value: counter.total_value + amount,
    today_value: counter.today_value + amount,
    week_value: counter.week_value + amount,
    month_value: counter.month_value + amount,
    entry_count: counter.entry_count + entries,
  };
}

export function boardReducer(board: Board, action: BoardAction): Board {
  switch (action.type) {
    case 'loaded': {
      // A list read while increments of a counter are under way may or may not include them;
      // such a counter keeps its known totals until they are answered.
      const counters: Record<number, CounterWithStats> = {};
      for (const c of action.counters) {
        const known = board.counters[c.id];
        const busy = board.pending.some((p) => p.counterId === c.id);
        counters[c.id] = busy && known ? { ...known, name: c.name, description: c.description } : c;
      }
      const pending = board.pending.filter((p) => p.counterId in counters);
      return { ...board, counters, pending, order: ordered(counters, board.sort) };
    }
    case 'sorted':
      return { ...board, sort: action.sort, order: ordered(board.counters, action.sort) };
    case 'created': {
      const counter: CounterWithStats = {
        ...action.counter,
        total_value: 0,
        today_value: 0,
        week_value: 0,
        month_value: 0,
        entry_count: 0,
      };
      const counters = { ...board.counters, [counter.id]: counter };
      // A new card goes first, where it is seen; the next load puts it in its sorted place.
      return { ...board, counters, order: [counter.id, ...board.order.filter((id) => id !== counter.id)] };
    }
    case 'renamed': {
      const known = board.counters[action.counter.id];
      if (!known) return board;
      const counters = {
        ...board.counters,
        [known.id]: { ...known, name: action.counter.name, description: action.counter.description },
      };
      return { ...board, counters };
    }
    case 'deleted': {
      const counters = { ...board.counters };
      delete counters[action.counterId];
      return {
        ...board,
        counters,
        order: board.order.filter((id) => id !== action.counterId),
        pending: board.pending.filter((p) => p.counterId !== action.counterId),
      };
    }
    case 'sent':
      return {
        ...board,
        pending: [...board.pending, { op: action.op, counterId: action.counterId, amount: action.amount }],
      };
    case 'settled': {
      // The service stored the entry: its amount moves from pending into the known totals.
      const done = board.pending.find((p) => p.op === action.op);
      if (!done) return board;
      const pending = board.pending.filter((p) => p.op !== action.op);
      const known = board.counters[done.counterId];
      if (!known) return { ...board, pending };
      return {
        ...board,
        pending,
        counters: { ...board.counters, [known.id]: withAmount(known, done.amount, 1) },
      };
    }
    case 'failed':
      return { ...board, pending: board.pending.filter((p) => p.op !== action.op) };
    case 'refreshed': {
      // A read taken while other increments of this counter are under way may or may not
      // include them, so it is only trusted once none are.
      if (!(action.counter.id in board.counters)) return board;
      if (board.pending.some((p) => p.counterId === action.counter.id)) return board;
      return { ...board, counters: { ...board.counters, [action.counter.id]: action.counter } };
    }
  }
}

// The cards as shown: known totals plus every increment still under way.
export function shownCounters(board: Board): CounterWithStats[] {
  return board.order
    .map((id) => {
      const counter = board.counters[id];
      if (!counter) return undefined;
      let shown = counter;
      for (const p of board.pending) if (p.counterId === id) shown = withAmount(shown, p.amount, 1);
      return shown;
    })
    .filter((c): c is CounterWithStats => c !== undefined);
}

export function isSortMode(value: unknown): value is SortMode {
  return value === 'name' || value === 'recent' || value === 'created';
}
