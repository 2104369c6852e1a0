import { describe, expect, it } from 'vitest';
import { boardReducer, emptyBoard, shownCounters, type Board, type BoardAction, type SortMode } from './board';
import type { CounterWithStats } from './types';

function counter(id: number, name: string, updated: string, total = 0): CounterWithStats {
  return {
    id,
    user_id: 1,
    name,
    description: '',
    created_at: '2025-01-01T00:00:00Z',
    updated_at: updated,
    total_value: total,
    today_value: total,
    week_value: total,
    month_value: total,
    entry_count: total === 0 ? 0 : 1,
  };
}

const list = [
  counter(1, 'banana', '2025-01-03T00:00:00Z', 10),
  counter(2, 'Apple', '2025-01-01T00:00:00Z', 20),
  counter(3, 'cherry', '2025-01-02T00:00:00Z', 30),
];

function run(sort: SortMode, ...actions: BoardAction[]): Board {
  return actions.reduce(boardReducer, emptyBoard(sort));
}

const totals = (board: Board) => shownCounters(board).map((c) => [c.id, c.total_value, c.today_value]);
const order = (board: Board) => shownCounters(board).map((c) => c.id);

describe('board order', () => {
  it.each([
    ['name', [2, 1, 3]],
    ['recent', [1, 3, 2]],
    ['created', [1, 2, 3]],
  ] as [SortMode, number[]][])('sorts by %s', (sort, expected) => {
    expect(order(run(sort, { type: 'loaded', counters: list }))).toEqual(expected);
    expect(order(run('created', { type: 'loaded', counters: list }, { type: 'sorted', sort }))).toEqual(expected);
  });

  it.each([
    ['a whole second before its fraction', '2025-01-01T00:00:05Z', '2025-01-01T00:00:05.5Z'],
    ['a trimmed fraction before a longer one', '2025-01-01T00:00:05.12345Z', '2025-01-01T00:00:05.123451Z'],
    ['milliseconds before the microseconds after them', '2025-01-01T00:00:05.1Z', '2025-01-01T00:00:05.100001Z'],
    ['the previous day', '2024-12-31T23:59:59.999999Z', '2025-01-01T00:00:00Z'],
  ])('sorts recent use by time, not as text: %s', (_name, older, newer) => {
    const pair = [counter(1, 'older', older), counter(2, 'newer', newer)];
    expect(order(run('recent', { type: 'loaded', counters: pair }))).toEqual([2, 1]);
    expect(order(run('recent', { type: 'loaded', counters: [...pair].reverse() }))).toEqual([2, 1]);
  });

  it('keeps the order while increments are sent, answered and refreshed', () => {
    const fresh = { ...counter(2, 'Apple', '2025-06-01T00:00:00Z', 21) };
    const board = run(
      'recent',
      { type: 'loaded', counters: list },
      { type: 'sent', op: 1, counterId: 2, amount: 1 },
      { type: 'settled', op: 1 },
      { type: 'refreshed', counter: fresh },
    );
    expect(order(board)).toEqual([1, 3, 2]);
    expect(board.counters[2]).toEqual(fresh);
  });

  it('puts a new counter first and removes a deleted one with its pending increments', () => {
    const created = run(
      'name',
      { type: 'loaded', counters: list },
      { type: 'sent', op: 1, counterId: 3, amount: 5 },
      { type: 'created', counter: { ...counter(4, 'aardvark', '2025-02-01T00:00:00Z') } },
      { type: 'deleted', counterId: 3 },
    );
    expect(order(created)).toEqual([4, 2, 1]);
    expect(created.pending).toEqual([]);
    expect(shownCounters(created)[0].total_value).toBe(0);
  });

  it('renames in place', () => {
    const board = run(
      'name',
      { type: 'loaded', counters: list },
      { type: 'renamed', counter: { ...list[1], name: 'zucchini', description: 'new' } },
    );
    expect(order(board)).toEqual([2, 1, 3]);
    expect(board.counters[2].name).toBe('zucchini');
    expect(board.counters[2].total_value).toBe(20);
  });
});

describe('optimistic increments', () => {
  const loaded: BoardAction = { type: 'loaded', counters: list };

  it('shows a sent increment at once and keeps it once settled', () => {
    const sent = run('created', loaded, { type: 'sent', op: 1, counterId: 1, amount: 3 });
    expect(totals(sent)[0]).toEqual([1, 13, 13]);
    expect(sent.counters[1].total_value).toBe(10);
    const settled = boardReducer(sent, { type: 'settled', op: 1 });
    expect(totals(settled)[0]).toEqual([1, 13, 13]);
    expect(settled.counters[1].total_value).toBe(13);
    expect(settled.counters[1].entry_count).toBe(2);
    expect(settled.pending).toEqual([]);
  });

  it('rolls a refused increment back and keeps the others', () => {
    const board = run(
      'created',
      loaded,
      { type: 'sent', op: 1, counterId: 1, amount: 1 },
      { type: 'sent', op: 2, counterId: 1, amount: 1 },
      { type: 'sent', op: 3, counterId: 1, amount: -5 },
      { type: 'failed', op: 2 },
      { type: 'settled', op: 3 },
      { type: 'settled', op: 1 },
    );
    expect(totals(board)[0]).toEqual([1, 6, 6]);
    expect(board.pending).toEqual([]);
  });

  it('ignores a read of a counter while another of its increments is under way', () => {
    const board = run(
      'created',
      loaded,
      { type: 'sent', op: 1, counterId: 1, amount: 1 },
      { type: 'sent', op: 2, counterId: 1, amount: 1 },
      { type: 'settled', op: 1 },
      // This read may already include op 2; counting it as well would show 13.
      { type: 'refreshed', counter: counter(1, 'banana', '2025-02-01T00:00:00Z', 12) },
    );
    expect(totals(board)[0]).toEqual([1, 12, 12]);
    const done = boardReducer(board, { type: 'settled', op: 2 });
    expect(totals(done)[0]).toEqual([1, 12, 12]);
  });

  it('keeps known totals of a busy counter when the whole list is read again', () => {
    const board = run(
      'created',
      loaded,
      { type: 'sent', op: 1, counterId: 1, amount: 4 },
      { type: 'loaded', counters: [counter(1, 'banana renamed', '2025-02-01T00:00:00Z', 14), list[1]] },
      { type: 'settled', op: 1 },
    );
    expect(totals(board)).toEqual([
      [1, 14, 14],
      [2, 20, 20],
    ]);
    expect(board.counters[1].name).toBe('banana renamed');
  });

  it('drops increments of counters no longer listed, and answers to unknown operations', () => {
    const board = run(
      'created',
      loaded,
      { type: 'sent', op: 1, counterId: 3, amount: 4 },
      { type: 'loaded', counters: list.slice(0, 2) },
      { type: 'settled', op: 1 },
      { type: 'failed', op: 99 },
    );
    expect(board.pending).toEqual([]);
    expect(order(board)).toEqual([1, 2]);
    expect(board.counters[3]).toBeUndefined();
  });
});
