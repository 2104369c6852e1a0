// What the service worker keeps of the data read (see sw.ts): the answer of the last read of each
// address, per user. Removed on log-out, so the next person at the device sees none of it.
export const DATA_CACHE = 'quorrel-data-v1';

// Marks an answer given from the kept copy, with the time it was first read.
export const SAVED_HEADER = 'X-Quorrel-Saved';

export async function forgetOfflineData(): Promise<void> {
  forgetKeptLists();
  try {
    if (typeof caches !== 'undefined') await caches.delete(DATA_CACHE);
  } catch {
    // no cache storage in this context: nothing was kept
  }
}

// The dashboard's counters as the page last knew them (its own taps counted in), per user, so
// that a page opened while the service is out of reach shows the latest figures this device
// has seen: newer than the worker's copy of the last list read when taps were made since.
export interface KeptList<T> {
  at: string;
  counters: T[];
}

const LIST_KEY = 'quorrel.list.';

export function saveKeptList<T>(userId: number, counters: T[]): void {
  try {
    localStorage.setItem(LIST_KEY + userId, JSON.stringify({ at: new Date().toISOString(), counters }));
  } catch {
    // storage full or refused: the worker's copy is all there is
  }
}

export function loadKeptList<T>(userId: number): KeptList<T> | null {
  try {
    const kept = JSON.parse(localStorage.getItem(LIST_KEY + userId) ?? 'null') as KeptList<T> | null;
    return kept && typeof kept.at === 'string' && Array.isArray(kept.counters) ? kept : null;
  } catch {
    return null;
  }
}

export function forgetKeptLists(): void {
  try {
    for (const key of Object.keys(localStorage)) if (key.startsWith(LIST_KEY)) localStorage.removeItem(key);
  } catch {
    // nothing kept
  }
}
