import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, type Api } from './api';
import type { CounterEntry, CounterWithStats } from './types';
import { followLink } from './router';
import { totalsList } from './Totals';
import { Tapper } from './Tapper';
import { UndoButton } from './UndoButton';
import { DailyChart } from './DailyChart';
import { EntriesSection } from './EntriesSection';
import { announce } from './announce';
import { lastEntry, madeEntries, rememberEntry } from './undo';
import { useSignal } from './store';
import { signed } from './format';
import { accountZone, loadAccountZone } from './accountZone';
import { usableZone, zoneDay } from './zones';
import { AddEntryForm } from './EntryEditor';

type Load =
  | { state: 'loading' }
  | { state: 'ready'; counter: CounterWithStats }
  | { state: 'failed'; message: string; missing: boolean };

export function CounterPage({ api, id }: { api: Api; id: number }) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  // Bumped after every change, so that the chart and the entries read again.
  const [version, setVersion] = useState(0);
  // The day of the entry last added for another day, which the entries' range then includes.
  const [added, setAdded] = useState<string | undefined>(undefined);
  const undoable = lastEntry(useSignal(madeEntries), id);
  // Every date here is in the account's zone, so the page waits for it on its first visit.
  const known = useSignal(accountZone);

  const fetchCounter = async () => {
    try {
      const [counter] = await Promise.all([api.counter(id), known ?? loadAccountZone(api)]);
      setLoad({ state: 'ready', counter });
      document.title = `${counter.name} · Quorrel`;
    } catch (e) {
      if (e instanceof ApiError && e.kind === 'unauthorized') return;
      setLoad({
        state: 'failed',
        message: e instanceof Error ? e.message : String(e),
        missing: e instanceof ApiError && e.status === 404,
      });
    }
  };

  // Read again after the zone was changed from this tab: today's totals follow it.
  const changes = known?.changes ?? 0;
  const seenChanges = useRef(changes);
  useEffect(() => {
    void fetchCounter();
    if (seenChanges.current === changes) return;
    seenChanges.current = changes;
    setVersion((v) => v + 1);
  }, [id, changes]);

  const changed = (fresh?: CounterWithStats) => {
    if (fresh) setLoad({ state: 'ready', counter: fresh });
    else void fetchCounter();
    setVersion((v) => v + 1);
  };

  const back = (
    <a class="back" href="/" onClick={followLink}>
      ← All counters
    </a>
  );

  if (load.state === 'loading' || (load.state === 'ready' && !known)) {
    return (
      <section>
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
          <h1>{load.missing ? 'Counter not found' : 'This counter could not be loaded'}</h1>
          <p>{load.message}</p>
          {!load.missing && (
            <button type="button" onClick={() => void fetchCounter()}>
              Retry
            </button>
          )}
        </div>
      </section>
    );
  }

  const counter = load.counter;
  const zone = usableZone(known?.zone);
  const add = async (amount: number): Promise<boolean> => {
    // Optimistic: the totals move at once and go back if the service refuses.
    const before = counter;
    const bump = (c: CounterWithStats, by: number): CounterWithStats => ({
      ...c,
      today_value: c.today_value + by,
      week_value: c.week_value + by,
      month_value: c.month_value + by,
      total_value: c.total_value + by,
      entry_count: c.entry_count + Math.sign(by),
    });
    setLoad({ state: 'ready', counter: bump(before, amount) });
    try {
      const entry: CounterEntry = await api.increment(counter.id, amount);
      rememberEntry(entry);
      announce(`${signed(amount)} on ${counter.name}.`);
      changed();
      return true;
    } catch (e) {
      setLoad((current) => (current.state === 'ready' ? { state: 'ready', counter: bump(current.counter, -amount) } : current));
      if (!(e instanceof ApiError && e.kind === 'unauthorized')) {
        announce(`${signed(amount)} on ${counter.name} was not saved: ${e instanceof Error ? e.message : e}`, 'error');
      }
      return false;
    }
  };

  return (
    <article class="counter-page" aria-labelledby="counter-title">
      {back}
      <header class="panel">
        <h1 id="counter-title">{counter.name}</h1>
        {counter.description && <p class="description">{counter.description}</p>}
        {totalsList(counter)}
        <Tapper name={counter.name} idPrefix={`page-${counter.id}`} onAdd={add} />
        <div class="card-actions">
          {undoable && (
            <UndoButton api={api} counter={counter} entry={undoable} onUndone={(fresh) => changed(fresh)} />
          )}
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
    </article>
  );
}
