// Taps waiting to be sent, kept in IndexedDB so that they survive a reload, a closed tab and a
// service that cannot be reached. Each is sent in the order it was made, with an Idempotency-Key
// of its own, and leaves the queue once the service stored it or refused it; a refusal is told,
// never retried.
//
// Whether a tap whose answer never came may be sent again depends on the service: one that keeps
// the answers of Idempotency-Keys answers a resend with the first answer and counts it once; one
// that does not would count it twice. Ours does (RESEND_IS_SAFE): a tap is sent again until it is
// answered, a few times after server errors. With it off, every tap is sent at most once, and
// only after the service answered a health probe, so that a tap made while it is down is not lost
// on a request that could not go anywhere.

import type { CounterEntry } from './types';

// The service replays the answer of a request with an Idempotency-Key it has seen (for a day).
export const RESEND_IS_SAFE = true;

// Server errors after which a tap is given up, when resending is safe.
export const MAX_TRIES = 5;

export interface QueuedTap {
  seq?: number;
  userId: number;
  counterId: number;
  counterName: string;
  amount: number;
  key: string;
  madeAt: string;
  // Sends started: a tap with tries left over from an earlier send had no answer.
  tries: number;
  // The page's own name for the tap while it is shown (not stored).
  op?: number;
}

export interface TapStore {
  add(tap: QueuedTap): Promise<number>;
  all(userId: number): Promise<QueuedTap[]>;
  put(tap: QueuedTap): Promise<void>;
  remove(seq: number): Promise<void>;
}

const DB_NAME = 'quorrel';
const STORE = 'taps';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

// The queue's store, or null where IndexedDB is missing or refuses to open (some private modes).
export async function openTapStore(factory: IDBFactory | undefined = globalThis.indexedDB): Promise<TapStore | null> {
  if (!factory) return null;
  let db: IDBDatabase;
  try {
    const opening = factory.open(DB_NAME, 1);
    opening.onupgradeneeded = () => {
      const store = opening.result.createObjectStore(STORE, { keyPath: 'seq', autoIncrement: true });
      store.createIndex('user', 'userId');
    };
    db = await request(opening);
  } catch {
    return null;
  }
  const run = async <T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> => {
    const tx = db.transaction(STORE, mode);
    const result = await request(work(tx.objectStore(STORE)));
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('the queue could not be written'));
    });
    return result;
  };
  return {
    add: (tap) => run('readwrite', (s) => s.add(tap)) as Promise<number>,
    all: async (userId) => {
      const taps = (await run('readonly', (s) => s.index('user').getAll(userId))) as QueuedTap[];
      return taps.sort((a, b) => a.seq! - b.seq!);
    },
    put: async (tap) => {
      await run('readwrite', (s) => s.put(tap));
    },
    remove: async (seq) => {
      await run('readwrite', (s) => s.delete(seq));
    },
  };
}

// What one send came to.
export type SendResult =
  | { kind: 'stored'; entry: CounterEntry }
  // No answer: the service was not reached, or its answer was lost on the way.
  | { kind: 'unanswered' }
  | { kind: 'unauthorized' }
  | { kind: 'refused'; status: number; message: string };

export interface Sender {
  // Whether the service answers at all just now.
  reachable(): Promise<boolean>;
  send(tap: QueuedTap): Promise<SendResult>;
}

export type Outcome =
  | { seq: number; tap: QueuedTap; kind: 'stored'; entry: CounterEntry }
  | { seq: number; tap: QueuedTap; kind: 'dropped'; reason: string };

export interface Flush {
  outcomes: Outcome[];
  // Why the flush stopped with taps left: the service out of reach, or the session refused.
  stopped: 'done' | 'unreachable' | 'unauthorized';
}

export function changeText(tap: Pick<QueuedTap, 'amount' | 'counterName'>): string {
  const sign = tap.amount > 0 ? '+' : '−';
  return `${sign}${Math.abs(tap.amount)} on ${tap.counterName}`;
}

// Sends the user's waiting taps, oldest first, until one cannot be sent now.
export async function flushTaps(store: TapStore, userId: number, sender: Sender, resendIsSafe = RESEND_IS_SAFE): Promise<Flush> {
  const outcomes: Outcome[] = [];
  const drop = async (tap: QueuedTap, reason: string) => {
    await store.remove(tap.seq!);
    outcomes.push({ seq: tap.seq!, tap, kind: 'dropped', reason });
  };
  let probed = false;
  for (const tap of await store.all(userId)) {
    if (tap.tries > 0 && !resendIsSafe) {
      await drop(tap, `${changeText(tap)} may or may not have been saved: its answer never came. Check the counter’s total.`);
      continue;
    }
    if (!resendIsSafe && !probed) {
      if (!(await sender.reachable())) return { outcomes, stopped: 'unreachable' };
      probed = true;
    }
    tap.tries++;
    await store.put(tap);
    const result = await sender.send(tap);
    switch (result.kind) {
      case 'stored':
        await store.remove(tap.seq!);
        outcomes.push({ seq: tap.seq!, tap, kind: 'stored', entry: result.entry });
        break;
      case 'unanswered':
        if (!resendIsSafe) {
          await drop(tap, `${changeText(tap)} may or may not have been saved: its answer never came. Check the counter’s total.`);
          break;
        }
        return { outcomes, stopped: 'unreachable' };
      case 'unauthorized':
        // Refused before anything was done: it is sent again once the user has logged in.
        tap.tries--;
        await store.put(tap);
        return { outcomes, stopped: 'unauthorized' };
      case 'refused':
        // The same key still being worked on (a send from another tab): asked again later.
        if (result.status === 409 && resendIsSafe) return { outcomes, stopped: 'unreachable' };
        if (result.status >= 500 && resendIsSafe && tap.tries < MAX_TRIES) return { outcomes, stopped: 'unreachable' };
        await drop(tap, `${changeText(tap)} was not saved: ${result.message}`);
        break;
    }
  }
  return { outcomes, stopped: 'done' };
}

export function idempotencyKey(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
