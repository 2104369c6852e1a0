import { useState } from 'preact/hooks';
import { ApiError, type Api } from './api';
import type { CounterEntry, CounterWithStats } from './types';
import { forgetEntry } from './undo';
import { announce } from './announce';
import { signed } from './format';
import { focusElement } from './focus';

// Takes back `entry`, the latest increment made from this tab on the counter (see undo.ts).
export function UndoButton({
  api,
  counter,
  entry,
  onUndone,
}: {
  api: Api;
  counter: CounterWithStats;
  entry: CounterEntry;
  onUndone: (fresh: CounterWithStats) => void;
}) {
  const [busy, setBusy] = useState(false);
  return (
    <button
      type="button"
      class="quiet"
      disabled={busy}
      aria-label={`Undo ${signed(entry.value)} on ${counter.name}`}
      onClick={async (e) => {
        const button = e.currentTarget;
        const around = button.closest('article');
        setBusy(true);
        try {
          await api.removeEntry(counter.id, entry.id);
          forgetEntry(counter.id, entry.id);
          announce(`Undid ${signed(entry.value)} on ${counter.name}.`);
          // With nothing left to undo the button goes; focus stays with the counter, on its +1.
          requestAnimationFrame(() => {
            if (!button.isConnected || button.closest('article') !== around) focusElement(around?.querySelector('.plus'));
          });
          api.freshCounter(counter.id).then(onUndone, () => {});
        } catch (e) {
          if (e instanceof ApiError && e.status === 404) forgetEntry(counter.id, entry.id);
          if (!(e instanceof ApiError && e.kind === 'unauthorized')) {
            announce(`Could not undo: ${e instanceof Error ? e.message : e}`, 'error');
          }
        } finally {
          setBusy(false);
        }
      }}
    >
      {busy ? 'Undoing…' : `Undo ${signed(entry.value)}`}
    </button>
  );
}
