import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, counterPath, entriesPath, statsPath, type Api } from './api';
import type { CounterWithStats } from './types';
import { followLink, navigate } from './router';
import { totalsList } from './Totals';
import { Tapper } from './Tapper';
import { UndoButton } from './UndoButton';
import { DailyChart, savedRange } from './DailyChart';
import { EntriesSection, initialEntriesRange } from './EntriesSection';
import { CounterForm } from './CounterForm';
import { DeleteCounterDialog } from './ConfirmDialog';
import { announce } from './announce';
import { lastEntry, madeEntries, rememberEntry } from './undo';
import { sessionRenewals, useSignal } from './store';
import { formatNumber } from './format';
import { accountZone, loadAccountZone } from './accountZone';
import { usableZone, zoneDay } from './zones';
import { AddEntryForm } from './EntryEditor';
import { loadSession } from './session';
import { tapOutcomes, tapsFor, waitingTaps } from './taps';
import { focusElement, useArrival } from './focus';
import { keptBoardChange } from './Dashboard';
import { withAmount } from './board';

type Load =
  | { state: 'loading' }
  | { state: 'ready'; counter: CounterWithStats }
  | { state: 'failed'; message: string; missing: boolean };

export function CounterPage({ api, id }: { api: Api; id: number }) {
  const [load, setLoad] = useState<Load>(() => {
    // The counter, its chart and its entries are asked for at once, side by side.
    const range = initialEntriesRange(usableZone(accountZone.get()?.zone));
    api.prime(counterPath(id), statsPath(id, savedRange()), entriesPath(id, range.from, range.to));
    return { state: 'loading' };
  });
  // Bumped after every change, so that the chart and the entries read again.
  const [version, setVersion] = useState(0);
  // The day of the entry last added for another day, which the entries' range then includes.
  const [added, setAdded] = useState<string | undefined>(undefined);
  // Every date here is in the account's zone, so the page waits for it on its first visit.
  const known = useSignal(accountZone);
  const [renaming, setRenaming] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const undoable = lastEntry(useSignal(madeEntries), id);
  const [taps] = useState(() => tapsFor(api, loadSession()?.user.id ?? 0));
  // Taps made here and not yet answered, by op; and taps of this counter kept from before.
  const [pending, setPending] = useState<Map<number, number>>(new Map());
  const waiting = useSignal(waitingTaps);
  const waitingAll = waiting.filter((t) => t.counterId === id);
  const waitingHere = waitingAll.filter((t) => !pending.has(t.op!));

  const dropOp = (op: number) =>
    setPending((current) => {
      if (!current.has(op)) return current;
      const next = new Map(current);
      next.delete(op);
      return next;
    });

  useEffect(
    () =>
      tapOutcomes.subscribe((outcome) => {
        if (!outcome || outcome.counterId !== id) return;
        if (outcome.kind !== 'stored') {
          dropOp(outcome.op);
          return;
        }
        rememberEntry(outcome.entry);
        setVersion((v) => v + 1);
        // The tap stays counted as pending until the service's own totals, read after it was
        // stored, are shown; without them it joins the known totals.
        void fetchCounter(true).then((read) => {
          if (!read) setLoad((current) => (current.state === 'ready' ? { state: 'ready', counter: withAmount(current.counter, outcome.amount, 1) } : current));
          dropOp(outcome.op);
        });
      }),
    [],
  );
  const arrived =
    load.state === 'ready'
      ? `${load.counter.name}: ${formatNumber(load.counter.today_value)} today.`
      : load.state === 'failed'
        ? load.missing
          ? 'Counter not found.'
          : 'This counter could not be loaded.'
        : '';
  const heading = useArrival<HTMLHeadingElement>(arrived, load.state !== 'loading' && known !== null);

  // The first read may be the worker's kept copy (the page opened offline); a read after a change
  // only the service's own answer. Only the latest read started is shown, so that one begun before
  // a change cannot land after one begun since. Resolves to whether a read came.
  const latestRead = useRef(0);
  const fetchCounter = async (afterChange = false): Promise<boolean> => {
    const request = ++latestRead.current;
    try {
      const [counter] = await Promise.all([afterChange ? api.freshCounter(id) : api.counter(id), known ?? loadAccountZone(api)]);
      if (request !== latestRead.current) return true;
      setLoad({ state: 'ready', counter });
      document.title = `${counter.name} · Quorrel`;
      return true;
    } catch (e) {
      if (request !== latestRead.current) return true;
      if (e instanceof ApiError && e.kind === 'unauthorized') return false;
      // The figures already shown stay when a read after a change finds no service.
      if (afterChange && e instanceof ApiError && e.kind === 'network') return false;
      setLoad({
        state: 'failed',
        message: e instanceof Error ? e.message : String(e),
        missing: e instanceof ApiError && e.status === 404,
      });
      return false;
    }
  };

  // Read again after the zone was changed from this tab: today's totals follow it.
  const changes = known?.changes ?? 0;
  const seenChanges = useRef(changes);
  useEffect(() => {
    void fetchCounter(false);
    if (seenChanges.current === changes) return;
    seenChanges.current = changes;
    setVersion((v) => v + 1);
  }, [id, changes]);

  const changed = (fresh?: CounterWithStats) => {
    if (fresh) setLoad({ state: 'ready', counter: fresh });
    else void fetchCounter(true);
    setVersion((v) => v + 1);
  };

  useEffect(() => sessionRenewals.subscribe(() => changed()), []);

  const back = (
    <a class="back" href="/" onClick={followLink}>
      ← All counters
    </a>
  );

  if (load.state === 'loading' || (load.state === 'ready' && !known)) {
    return (
      <section class="counter-page">
        {back}
        <p class="loading" aria-busy="true">
          Loading counter…
        </p>
      </section>
    );
  }
  if (load.state === 'failed') {
    return (
      <section>
        {back}
        <div class="panel problem" role="alert">
          <h1 ref={heading} tabIndex={-1}>
            {load.missing ? 'Counter not found' : 'This counter could not be loaded'}
          </h1>
          <p>{load.message}</p>
          {!load.missing && (
            <button type="button" onClick={() => void fetchCounter(false)}>
              Retry
            </button>
          )}
        </div>
      </section>
    );
  }

  // The known totals with the taps not yet stored counted in.
  const unsent = waitingHere.reduce((sum, t) => sum + t.amount, 0) + [...pending.values()].reduce((a, b) => a + b, 0);
  const unsentCount = waitingHere.length + pending.size;
  const counter = unsentCount === 0 ? load.counter : withAmount(load.counter, unsent, unsentCount);
  const zone = usableZone(known?.zone);
  const add = async (amount: number): Promise<boolean> => {
    // Optimistic: the totals move at once, and go back if the tap is given up.
    const { op, settled } = taps.tap(load.counter, amount);
    setPending((current) => new Map(current).set(op, amount));
    return (await settled) !== 'dropped';
  };

  const backToActions = () => requestAnimationFrame(() => focusElement(document.getElementById('counter-rename')));

  return (
    <article class="counter-page" aria-labelledby="counter-title">
      {back}
      <header class="panel">
        {renaming ? (
          <>
            <h1 id="counter-title" tabIndex={-1}>
              Rename {counter.name}
            </h1>
            <CounterForm
              idPrefix="page-edit"
              initialName={counter.name}
              initialDescription={counter.description}
              submitLabel="Save"
              busyLabel="Saving…"
              onCancel={() => {
                setRenaming(false);
                backToActions();
              }}
              onSubmit={async (name, description) => {
                const updated = await api.update(counter.id, name, description);
                setLoad({ state: 'ready', counter: { ...counter, name: updated.name, description: updated.description } });
                keptBoardChange({ type: 'renamed', counter: updated });
                document.title = `${updated.name} · Quorrel`;
                setRenaming(false);
                announce(`Saved ${updated.name}.`);
                requestAnimationFrame(() => focusElement(document.getElementById('counter-title')));
                return true;
              }}
            />
          </>
        ) : (
          <>
            <h1 id="counter-title" ref={heading} tabIndex={-1}>
              {counter.name}
            </h1>
            {counter.description && <p class="description">{counter.description}</p>}
            {totalsList(counter)}
            <Tapper name={counter.name} idPrefix={`page-${counter.id}`} onAdd={add} />
            {waitingAll.length > 0 && (
              <p class="waiting">
                {waitingAll.length === 1 ? '1 change waits to be sent' : `${waitingAll.length} changes wait to be sent`}
              </p>
            )}
            <div class="card-actions">
              {undoable && (
                <UndoButton api={api} counter={counter} entry={undoable} onUndone={(fresh) => changed(fresh)} />
              )}
              <button type="button" class="quiet" id="counter-rename" onClick={() => setRenaming(true)}>
                Rename
              </button>
              <button type="button" class="quiet danger-text" onClick={() => setConfirming(true)}>
                Delete counter
              </button>
            </div>
            <AddEntryForm
              api={api}
              counter={counter}
              today={zoneDay(new Date(), zone)}
              onAdded={(entry) => {
                setAdded(entry.date.slice(0, 10));
                changed();
              }}
            />
          </>
        )}
      </header>
      <DailyChart api={api} counterId={counter.id} version={version} zone={zone} />
      <EntriesSection
        api={api}
        counter={counter}
        version={version}
        zone={zone}
        reveal={added}
        onChanged={() => changed()}
      />
      {confirming && (
        <DeleteCounterDialog
          api={api}
          counter={counter}
          onClose={() => setConfirming(false)}
          onDeleted={() => {
            keptBoardChange({ type: 'deleted', counterId: counter.id });
            navigate('/', true);
          }}
        />
      )}
    </article>
  );
}
