// The increments made from this tab, newest last per counter, so that the latest can be undone.
import type { CounterEntry } from './types';
import { signalLike } from './store';

export const madeEntries = signalLike<Record<number, CounterEntry[]>>({});

export function rememberEntry(entry: CounterEntry): void {
  const all = madeEntries.get();
  madeEntries.set({ ...all, [entry.counter_id]: [...(all[entry.counter_id] ?? []), entry] });
}

export function forgetEntry(counterId: number, entryId: number): void {
  const all = madeEntries.get();
  madeEntries.set({ ...all, [counterId]: (all[counterId] ?? []).filter((e) => e.id !== entryId) });
}

export function lastEntry(all: Record<number, CounterEntry[]>, counterId: number): CounterEntry | undefined {
  const list = all[counterId];
  return list && list.length ? list[list.length - 1] : undefined;
}

// An entry changed at the service (its amount or day), where it is remembered.
export function replaceEntry(entry: CounterEntry): void {
  const all = madeEntries.get();
  const list = all[entry.counter_id];
  if (!list || !list.some((e) => e.id === entry.id)) return;
  madeEntries.set({ ...all, [entry.counter_id]: list.map((e) => (e.id === entry.id ? entry : e)) });
}
