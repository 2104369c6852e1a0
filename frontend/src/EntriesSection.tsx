import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, type Api } from './api';
import type { CounterEntry, CounterWithStats } from './types';
import { addDays } from './days';
import { zoneDay, zoneLabel } from './zones';
import { csvFileName, entriesCsv } from './csv';
import { formatDay, formatTime, signed } from './format';
import { ConfirmDialog } from './ConfirmDialog';
import { announce } from './announce';
import { forgetEntry, replaceEntry } from './undo';
import { EditEntryDialog } from './EntryEditor';
import { lazyComponent } from './lazy';

// The import (its dialog and CSV reader) is fetched when first used.
const ImportDialog = lazyComponent(() => import('./ImportDialog').then((m) => m.ImportDialog));

type Load = { state: 'loading' } | { state: 'ready'; entries: CounterEntry[] } | { state: 'failed'; message: string };

const DATE = /^\d{4}-\d{2}-\d{2}$/;

interface Props {
  api: Api;
  counter: CounterWithStats;
  version: number;
  // The account's time zone: its today ends the default range, and times are read in it.
  zone: string;
  // A day the range is widened to include, such as that of an entry just added for it.
  reveal?: string;
  onChanged: () => void;
}

// The range shown first: the last 30 days of the zone's calendar. The counter page asks for it
// ahead (see CounterPage).
export function initialEntriesRange(zone: string): { from: string; to: string } {
  const today = zoneDay(new Date(), zone);
  return { from: addDays(today, -29), to: today };
}

export function EntriesSection({ api, counter, version, zone, reveal, onChanged }: Props) {
  const today = zoneDay(new Date(), zone);
  const [first] = useState(() => initialEntriesRange(zone));
  const [from, setFrom] = useState(first.from);
  const [to, setTo] = useState(first.to);
  const [range, setRange] = useState(first);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [error, setError] = useState('');
  const [removing, setRemoving] = useState<CounterEntry | null>(null);
  const [editing, setEditing] = useState<CounterEntry | null>(null);
  const [importing, setImporting] = useState(false);
  const latest = useRef(0);

  const fetchEntries = async () => {
    const request = ++latest.current;
    setLoad((current) => (current.state === 'ready' ? current : { state: 'loading' }));
    try {
      const entries = await api.entries(counter.id, range.from, range.to);
      if (request !== latest.current) return;
      setLoad({ state: 'ready', entries });
    } catch (e) {
      if (request !== latest.current || (e instanceof ApiError && e.kind === 'unauthorized')) return;
      setLoad({ state: 'failed', message: e instanceof Error ? e.message : String(e) });
    }
  };

  useEffect(() => {
    void fetchEntries();
  }, [counter.id, range.from, range.to, version]);

  useEffect(() => {
    if (!reveal || (reveal >= range.from && reveal <= range.to)) return;
    const wider = { from: reveal < range.from ? reveal : range.from, to: reveal > range.to ? reveal : range.to };
    setFrom(wider.from);
    setTo(wider.to);
    setRange(wider);
  }, [reveal]);

  const exportCsv = () => {
    if (load.state !== 'ready') return;
    const blob = new Blob([entriesCsv(counter.name, load.entries)], { type: 'text/csv;charset=utf-8' });
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = csvFileName(counter.name, range.from, range.to);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    announce(`Exported ${load.entries.length} entries.`);
  };

  return (
    <section class="panel" aria-labelledby="entries-title">
      <h2 id="entries-title">Entries</h2>
      <form
        class="range-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!DATE.test(from) || !DATE.test(to)) {
            setError('Choose both dates.');
            return;
          }
          if (from > to) {
            setError('The first day must not be after the last day.');
            return;
          }
          setError('');
          setRange({ from, to });
        }}
      >
        <div class="field">
          <label for="entries-from">From</label>
          <input id="entries-from" type="date" value={from} onInput={(e) => setFrom(e.currentTarget.value)} />
        </div>
        <div class="field">
          <label for="entries-to">To</label>
          <input id="entries-to" type="date" value={to} onInput={(e) => setTo(e.currentTarget.value)} />
        </div>
        <button type="submit">Show entries</button>
        <button type="button" class="quiet" onClick={exportCsv} disabled={load.state !== 'ready'}>
          Export CSV
        </button>
        <button type="button" class="quiet" onClick={() => setImporting(true)}>
          Import CSV
        </button>
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
      </form>
      {load.state === 'loading' && (
        <p class="loading" aria-busy="true">
          Loading entries…
        </p>
      )}
      {load.state === 'failed' && (
        <div class="problem" role="alert">
          <p>The entries could not be loaded. {load.message}</p>
          <button type="button" onClick={() => void fetchEntries()}>
            Retry
          </button>
        </div>
      )}
      {load.state === 'ready' && load.entries.length === 0 && (
        <p class="empty">
          No entries from {formatDay(range.from)} to {formatDay(range.to)}.
        </p>
      )}
      {load.state === 'ready' && load.entries.length > 0 && (
        <div class="table-scroll" tabIndex={0} role="region" aria-label="Entries table">
          <table class="entries">
            <caption>
              Entries from {formatDay(range.from)} to {formatDay(range.to)}, newest first; times in {zoneLabel(zone)}
            </caption>
            <thead>
              <tr>
                <th scope="col">Day</th>
                <th scope="col">Amount</th>
                <th scope="col">Added at</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {load.entries.map((entry) => (
                <tr key={entry.id}>
                  <td>
                    <time dateTime={entry.date.slice(0, 10)}>{formatDay(entry.date)}</time>
                  </td>
                  <td>{signed(entry.value)}</td>
                  <td>{formatTime(entry.created_at, zone)}</td>
                  <td class="row-actions">
                    <button
                      type="button"
                      class="quiet"
                      aria-label={`Edit entry ${signed(entry.value)} of ${formatTime(entry.created_at, zone)}`}
                      onClick={() => setEditing(entry)}
                    >
                      Edit
                    </button>
                    <button
                      type="button"
                      class="quiet danger-text"
                      aria-label={`Delete entry ${signed(entry.value)} of ${formatTime(entry.created_at, zone)}`}
                      onClick={() => setRemoving(entry)}
                    >
                      Delete
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {editing && (
        <EditEntryDialog
          api={api}
          counter={counter}
          entry={editing}
          today={today}
          onClose={() => setEditing(null)}
          onSaved={(saved) => {
            replaceEntry(saved);
            onChanged();
          }}
        />
      )}
      {importing && (
        <ImportDialog
          api={api}
          counter={counter}
          today={today}
          onClose={() => setImporting(false)}
          onImported={onChanged}
        />
      )}
      {removing && (
        <ConfirmDialog
          title="Delete this entry?"
          text={`${signed(removing.value)} on ${formatDay(removing.date)} is removed from ${counter.name}.`}
          confirmLabel="Delete entry"
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            await api.removeEntry(counter.id, removing.id);
            forgetEntry(counter.id, removing.id);
            announce('Entry deleted.');
            onChanged();
          }}
        />
      )}
    </section>
  );
}
