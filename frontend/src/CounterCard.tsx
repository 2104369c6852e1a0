import { useState } from 'preact/hooks';
import type { Api } from './api';
import type { Counter, CounterEntry, CounterWithStats } from './types';
import { followLink } from './router';
import { totalsList } from './Totals';
import { Tapper } from './Tapper';
import { CounterForm } from './CounterForm';
import { ConfirmDialog } from './ConfirmDialog';
import { UndoButton } from './UndoButton';
import { announce } from './announce';

interface Props {
  api: Api;
  counter: CounterWithStats;
  // The increment that Undo takes back, if this tab made one.
  undoable: CounterEntry | undefined;
  onIncrement: (amount: number) => Promise<boolean>;
  onRenamed: (counter: Counter) => void;
  onDeleted: () => void;
  onUndone: (counter: CounterWithStats) => void;
}

export function CounterCard({ api, counter, undoable, onIncrement, onRenamed, onDeleted, onUndone }: Props) {
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const prefix = `counter-${counter.id}`;
  return (
    <article class="card" aria-labelledby={`${prefix}-title`}>
      {editing ? (
        <>
          <h2 class="visually-hidden" id={`${prefix}-title`}>
            Edit {counter.name}
          </h2>
          <CounterForm
            idPrefix={`${prefix}-edit`}
            initialName={counter.name}
            initialDescription={counter.description}
            submitLabel="Save"
            busyLabel="Saving…"
            onCancel={() => setEditing(false)}
            onSubmit={async (name, description) => {
              const updated = await api.update(counter.id, name, description);
              onRenamed(updated);
              setEditing(false);
              announce(`Saved ${updated.name}.`);
              return true;
            }}
          />
        </>
      ) : (
        <>
          <h2 class="card-title" id={`${prefix}-title`}>
            <a href={`/counters/${counter.id}`} onClick={followLink}>
              {counter.name}
            </a>
          </h2>
          {counter.description && <p class="description">{counter.description}</p>}
          {totalsList(counter)}
          <Tapper name={counter.name} idPrefix={prefix} onAdd={onIncrement} />
          <div class="card-actions">
            {undoable && <UndoButton api={api} counter={counter} entry={undoable} onUndone={onUndone} />}
            <button type="button" class="quiet" aria-label={`Edit ${counter.name}`} onClick={() => setEditing(true)}>
              Edit
            </button>
            <button
              type="button"
              class="quiet danger-text"
              aria-label={`Delete ${counter.name}`}
              onClick={() => setConfirming(true)}
            >
              Delete
            </button>
          </div>
        </>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Delete ${counter.name}?`}
          text="The counter and all its entries are removed for good."
          confirmLabel="Delete counter"
          onClose={() => setConfirming(false)}
          onConfirm={async () => {
            await api.remove(counter.id);
            announce(`Deleted ${counter.name}.`);
            onDeleted();
          }}
        />
      )}
    </article>
  );
}
