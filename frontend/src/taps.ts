// Every +1, −1 and amount goes through here: into the queue of queue.ts first, then out to the
// service in order. Pages follow the outcomes (stored, or dropped with the reason) through
// `tapOutcomes`, and the waiting taps through `waitingTaps`. Where IndexedDB cannot be used, a tap
// is sent straight away as before and taken back when it fails, with a word that taps cannot be
// kept on this device.
import { ApiError, type Api } from './api';
import { announce } from './announce';
import { sessionRenewals, signalLike } from './store';
import { changeText, flushTaps, idempotencyKey, openTapStore, type QueuedTap, type SendResult, type TapStore } from './queue';
import type { CounterEntry } from './types';

export type TapOutcome =
  | { op: number; counterId: number; amount: number; kind: 'stored'; entry: CounterEntry }
  | { op: number; counterId: number; amount: number; kind: 'dropped'; reason: string; unauthorized?: boolean };

// The latest outcome; every subscriber sees each one.
export const tapOutcomes = signalLike<TapOutcome | null>(null);

// The taps not yet sent or answered, of the signed-in user.
export const waitingTaps = signalLike<QueuedTap[]>([]);

export const NO_QUEUE_TEXT =
  'Taps cannot be kept on this device while the service is out of reach (its storage is unavailable), so this one was not counted.';

const FIRST_RETRY_MS = 2000;
const LAST_RETRY_MS = 30000;

let storeOpening: Promise<TapStore | null> | null = null;
// The page's ops of its taps: negative, apart from the queue's places of taps kept from before.
let localOps = 0;
// The page's op of each tap it made, by the tap's place in the queue; taps kept from before go
// by their place. Kept across Taps instances, so that a new one (after a log-in) names the
// page's own taps as the page does.
const ops = new Map<number, number>();

function store(): Promise<TapStore | null> {
  storeOpening ??= openTapStore().catch(() => null);
  return storeOpening;
}

export class Taps {
  private flushing: Promise<void> | null = null;
  private again = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private failures = 0;

  constructor(
    private api: Api,
    readonly userId: number,
  ) {
    window.addEventListener('online', this.wake);
    document.addEventListener('visibilitychange', this.wake);
    // Taps refused with the session are sent once the user has logged in again.
    this.stopRenewals = sessionRenewals.subscribe(() => void this.flush());
  }

  private stopRenewals: () => void;

  dispose(): void {
    this.stopRenewals();
    window.removeEventListener('online', this.wake);
    document.removeEventListener('visibilitychange', this.wake);
    if (this.retryTimer) clearTimeout(this.retryTimer);
  }

  private wake = () => {
    if (document.visibilityState !== 'hidden') void this.flush();
  };

  // The taps left from before (another visit, another tab), shown as waiting, and sent.
  async resume(): Promise<void> {
    const s = await store();
    if (!s) return;
    this.showWaiting(await s.all(this.userId));
    void this.flush();
  }

  private showWaiting(taps: QueuedTap[]) {
    waitingTaps.set(taps.map((t) => ({ ...t, op: ops.get(t.seq!) ?? t.seq! })));
  }

  private opOf(seq: number): number {
    return ops.get(seq) ?? seq;
  }

  // Counts `amount` on the counter: gives the tap's op at once (for the page's pending totals),
  // and `settled` once it is stored, waiting, or given up.
  tap(counter: { id: number; name: string }, amount: number): { op: number; settled: Promise<'stored' | 'waiting' | 'dropped'> } {
    const op = -++localOps;
    return { op, settled: this.keep(op, counter, amount) };
  }

  private async keep(op: number, counter: { id: number; name: string }, amount: number): Promise<'stored' | 'waiting' | 'dropped'> {
    const tap: QueuedTap = {
      userId: this.userId,
      counterId: counter.id,
      counterName: counter.name,
      amount,
      key: idempotencyKey(),
      madeAt: new Date().toISOString(),
      tries: 0,
    };
    const s = await store();
    let seq: number | null = null;
    if (s) {
      try {
        seq = await s.add(tap);
      } catch {
        seq = null; // full or refused: sent straight away instead
      }
    }
    if (seq === null) return this.direct(op, tap);
    tap.seq = seq;
    ops.set(seq, op);
    return new Promise<'stored' | 'waiting' | 'dropped'>((resolve) => {
      const stop = tapOutcomes.subscribe((outcome) => {
        if (outcome?.op !== op) return;
        stop();
        resolve(outcome.kind);
      });
      void this.flush().then(() => {
        if (waitingTaps.get().some((t) => t.op === op)) {
          stop();
          announce(`${changeText(tap)} is kept and will be sent when the service can be reached.`);
          resolve('waiting');
        }
      });
    });
  }

  // Without a queue: one request, and the outcome it has.
  private async direct(op: number, tap: QueuedTap): Promise<'stored' | 'dropped'> {
    const result = await this.send(tap);
    const base = { op, counterId: tap.counterId, amount: tap.amount };
    if (result.kind === 'stored') {
      announce(`${changeText(tap)}.`);
      tapOutcomes.set({ ...base, kind: 'stored', entry: result.entry });
      return 'stored';
    }
    const reason =
      result.kind === 'unanswered' ? NO_QUEUE_TEXT : result.kind === 'refused' ? `${changeText(tap)} was not saved: ${result.message}` : '';
    if (reason) announce(reason, 'error');
    tapOutcomes.set({ ...base, kind: 'dropped', reason, unauthorized: result.kind === 'unauthorized' });
    return 'dropped';
  }

  private async send(tap: QueuedTap): Promise<SendResult> {
    try {
      return { kind: 'stored', entry: await this.api.increment(tap.counterId, tap.amount, tap.key) };
    } catch (e) {
      if (!(e instanceof ApiError)) return { kind: 'refused', status: 0, message: String(e) };
      if (e.kind === 'network') return { kind: 'unanswered' };
      if (e.kind === 'unauthorized') return { kind: 'unauthorized' };
      return { kind: 'refused', status: e.status, message: e.message };
    }
  }

  // One flush at a time in this tab, and across tabs where the browser has locks, so that no tap
  // is sent twice by two tabs.
  flush(): Promise<void> {
    if (this.flushing) {
      this.again = true;
      return this.flushing;
    }
    this.flushing = (async () => {
      do {
        this.again = false;
        const locks = (navigator as Navigator & { locks?: LockManager }).locks;
        if (locks) await locks.request('quorrel-taps', () => this.flushOnce());
        else await this.flushOnce();
      } while (this.again);
    })().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  private async flushOnce(): Promise<void> {
    const s = await store();
    if (!s) return;
    const { outcomes, stopped } = await flushTaps(s, this.userId, {
      reachable: () => this.api.reachable(),
      send: (tap) => this.send(tap),
    });
    const stored = outcomes.filter((o) => o.kind === 'stored');
    if (stored.length === 1) announce(`${changeText(stored[0].tap)}.`);
    if (stored.length > 1) announce(`Sent ${stored.length} waiting changes.`);
    for (const o of outcomes) {
      const base = { op: this.opOf(o.seq), counterId: o.tap.counterId, amount: o.tap.amount };
      ops.delete(o.seq);
      if (o.kind === 'stored') tapOutcomes.set({ ...base, kind: 'stored', entry: o.entry });
      else {
        announce(o.reason, 'error');
        tapOutcomes.set({ ...base, kind: 'dropped', reason: o.reason });
      }
    }
    this.showWaiting(await s.all(this.userId));
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    if (stopped === 'unreachable') {
      // Tried again later, sooner while the outage is young.
      const delay = Math.min(LAST_RETRY_MS, FIRST_RETRY_MS * 2 ** this.failures++);
      this.retryTimer = setTimeout(() => void this.flush(), delay);
    } else {
      this.failures = 0;
    }
  }
}

// The user's taps, made once per signed-in user and page.
let current: Taps | null = null;

// With no user (between a session's end and the next log-in) the last user's stays.
export function tapsFor(api: Api, userId: number): Taps {
  if (current && (current.userId === userId || userId === 0)) return current;
  current?.dispose();
  current = new Taps(api, userId);
  void current.resume();
  return current;
}
