import { beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { MAX_TRIES, flushTaps, openTapStore, type QueuedTap, type SendResult, type Sender, type TapStore } from './queue';
import type { CounterEntry } from './types';

const entry = (tap: QueuedTap): CounterEntry => ({
  id: tap.seq!,
  counter_id: tap.counterId,
  value: tap.amount,
  date: '2027-01-03',
  created_at: '2027-01-03T10:00:00Z',
});

function tap(userId: number, counterId: number, amount: number, key: string): QueuedTap {
  return { userId, counterId, counterName: `Counter ${counterId}`, amount, key, madeAt: '2027-01-03T10:00:00Z', tries: 0 };
}

// A service seen through its answers: each key's answers in turn, the last repeated, and every
// request it was sent, in order.
function service(answers: Record<string, SendResult['kind'] | SendResult[]>, up = true) {
  const sent: string[] = [];
  const sender: Sender = {
    reachable: async () => up,
    send: async (t) => {
      sent.push(t.key);
      const planned = answers[t.key] ?? 'stored';
      const list = Array.isArray(planned) ? planned : [{ kind: planned } as SendResult];
      const next = list.length > 1 ? list.shift()! : list[0];
      return next.kind === 'stored' ? { kind: 'stored', entry: entry(t) } : next;
    },
  };
  return { sender, sent };
}

let store: TapStore;
beforeEach(async () => {
  store = (await openTapStore(new IDBFactory()))!;
});

async function keep(...taps: QueuedTap[]) {
  for (const t of taps) await store.add(t);
}

describe('the tap queue', () => {
  it('keeps taps per user, in the order they were made', async () => {
    await keep(tap(1, 10, 1, 'a'), tap(2, 20, 1, 'other user'), tap(1, 11, -3, 'b'), tap(1, 10, 5, 'c'));
    expect((await store.all(1)).map((t) => t.key)).toEqual(['a', 'b', 'c']);
    expect((await store.all(2)).map((t) => t.key)).toEqual(['other user']);
  });

  it('is null where IndexedDB is missing', async () => {
    expect(await openTapStore(undefined)).toBeNull();
  });

  it('sends every tap once, in order, and empties', async () => {
    await keep(tap(1, 10, 1, 'a'), tap(1, 11, 2, 'b'), tap(1, 10, 3, 'c'));
    const { sender, sent } = service({});
    const flush = await flushTaps(store, 1, sender, false);
    expect(sent).toEqual(['a', 'b', 'c']);
    expect(flush.stopped).toBe('done');
    expect(flush.outcomes.map((o) => [o.tap.key, o.kind])).toEqual([
      ['a', 'stored'],
      ['b', 'stored'],
      ['c', 'stored'],
    ]);
    expect(await store.all(1)).toEqual([]);
  });

  it('sends nothing while the service is out of reach, and keeps every tap', async () => {
    await keep(tap(1, 10, 1, 'a'), tap(1, 10, 1, 'b'));
    const { sender, sent } = service({}, false);
    expect((await flushTaps(store, 1, sender, false)).stopped).toBe('unreachable');
    expect(sent).toEqual([]);
    expect((await store.all(1)).map((t) => [t.key, t.tries])).toEqual([
      ['a', 0],
      ['b', 0],
    ]);
  });

  it('drops a refused tap with the reason and goes on with the next', async () => {
    await keep(tap(1, 10, 1, 'gone'), tap(1, 11, 1, 'fine'));
    const { sender, sent } = service({ gone: [{ kind: 'refused', status: 404, message: 'This counter no longer exists.' }] });
    const flush = await flushTaps(store, 1, sender, false);
    expect(sent).toEqual(['gone', 'fine']);
    expect(flush.outcomes[0]).toMatchObject({ kind: 'dropped', reason: '+1 on Counter 10 was not saved: This counter no longer exists.' });
    expect(flush.outcomes[1]).toMatchObject({ kind: 'stored' });
    expect(await store.all(1)).toEqual([]);
    // Never sent again.
    await flushTaps(store, 1, sender, false);
    expect(sent).toEqual(['gone', 'fine']);
  });

  it('stops at a refused session and sends the same tap, still unsent, after a new log-in', async () => {
    await keep(tap(1, 10, 1, 'a'), tap(1, 10, 1, 'b'));
    const { sender, sent } = service({ a: [{ kind: 'unauthorized' }, { kind: 'stored' } as SendResult] });
    expect((await flushTaps(store, 1, sender, false)).stopped).toBe('unauthorized');
    expect((await store.all(1)).map((t) => [t.key, t.tries])).toEqual([
      ['a', 0],
      ['b', 0],
    ]);
    expect((await flushTaps(store, 1, sender, false)).stopped).toBe('done');
    expect(sent).toEqual(['a', 'a', 'b']);
  });

  describe('while a resend may count twice', () => {
    it('gives up a tap whose answer never came, with a word to check the total', async () => {
      await keep(tap(1, 10, 2, 'lost'), tap(1, 10, 1, 'next'));
      const { sender, sent } = service({ lost: 'unanswered' });
      const flush = await flushTaps(store, 1, sender, false);
      expect(sent).toEqual(['lost', 'next']);
      expect(flush.outcomes[0]).toMatchObject({ kind: 'dropped', reason: expect.stringContaining('may or may not have been saved') });
      expect(await store.all(1)).toEqual([]);
    });

    it('gives up a tap left half-sent by a closed page, without sending it', async () => {
      await keep({ ...tap(1, 10, 1, 'half'), tries: 1 });
      const { sender, sent } = service({});
      const flush = await flushTaps(store, 1, sender, false);
      expect(sent).toEqual([]);
      expect(flush.outcomes[0]).toMatchObject({ kind: 'dropped' });
    });

    it('gives up a tap answered with a server error', async () => {
      await keep(tap(1, 10, 1, 'a'));
      const { sender } = service({ a: [{ kind: 'refused', status: 500, message: 'The amount was not saved.' }] });
      expect((await flushTaps(store, 1, sender, false)).outcomes[0]).toMatchObject({ kind: 'dropped' });
    });
  });

  describe('once the service replays Idempotency-Keys', () => {
    it('sends a tap whose answer never came again, with the same key, and stops behind it', async () => {
      await keep(tap(1, 10, 1, 'a'), tap(1, 10, 1, 'b'));
      const { sender, sent } = service({ a: [{ kind: 'unanswered' }, { kind: 'stored' } as SendResult] });
      expect((await flushTaps(store, 1, sender, true)).stopped).toBe('unreachable');
      expect(sent).toEqual(['a']);
      expect((await flushTaps(store, 1, sender, true)).stopped).toBe('done');
      expect(sent).toEqual(['a', 'a', 'b']);
    });

    it(`tries a tap answered with server errors ${MAX_TRIES} times, then drops it`, async () => {
      await keep(tap(1, 10, 1, 'a'));
      const { sender, sent } = service({ a: [{ kind: 'refused', status: 503, message: 'The service answered 503.' }] });
      for (let i = 1; i < MAX_TRIES; i++) expect((await flushTaps(store, 1, sender, true)).stopped).toBe('unreachable');
      const last = await flushTaps(store, 1, sender, true);
      expect(last.outcomes[0]).toMatchObject({ kind: 'dropped' });
      expect(sent).toHaveLength(MAX_TRIES);
      expect(await store.all(1)).toEqual([]);
    });
  });
});
