import { useState } from 'preact/hooks';
import type { Api } from './api';
import type { Counter, CounterEntry, CounterWithStats } from './types';
import { followLink } from './router';
import { totalsList } from './Totals';
import { AmountForm } from './Tapper';
import { CounterForm } from './CounterForm';
import { DeleteCounterDialog } from './ConfirmDialog';
import { UndoButton } from './UndoButton';
import { announce } from './announce';
import { focusElement } from './focus';

interface Props {
  api: Api;
  counter: CounterWithStats;
  // The increment that Undo takes back, if this tab made one.
  undoable: CounterEntry | undefined;
  // Taps of this counter waiting to be sent (made offline), if any.
  waiting: number;
  onIncrement: (amount: number) => Promise<boolean>;
  onRenamed: (counter: Counter) => void;
  onDeleted: () => void;
  onUndone: (counter: CounterWithStats) => void;
  onOpen: () => void;
}

export const cardId = (counterId: number) => `counter-${counterId}`;

// A counter on the dashboard: its name (a link to its page), its totals and +1, the largest
// target. Everything else (−1, an amount, rename, delete) waits behind the card's one menu
// button, so that a phone's first screen holds several cards.
export function CounterCard(props: Props) {
  const { api, counter, undoable, waiting, onIncrement, onRenamed, onDeleted, onUndone, onOpen } = props;
  const [editing, setEditing] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const prefix = cardId(counter.id);
  // Back to the menu button, where the user came from, once the menu or the form has closed.
  const backToMenuButton = () => requestAnimationFrame(() => focusElement(document.getElementById(`${prefix}-more`)));

  if (editing) {
    return (
      <article class="card editing" id={prefix} aria-labelledby={`${prefix}-title`}>
        <h2 class="card-title" id={`${prefix}-title`}>
          Rename {counter.name}
        </h2>
        <CounterForm
          idPrefix={`${prefix}-edit`}
          initialName={counter.name}
          initialDescription={counter.description}
          submitLabel="Save"
          busyLabel="Saving…"
          onCancel={() => {
            setEditing(false);
            backToMenuButton();
          }}
          onSubmit={async (name, description) => {
            const updated = await api.update(counter.id, name, description);
            onRenamed(updated);
            setEditing(false);
            announce(`Saved ${updated.name}.`);
            backToMenuButton();
            return true;
          }}
        />
      </article>
    );
  }

  return (
    <article class="card" id={prefix} aria-labelledby={`${prefix}-title`}>
      <div class="card-main">
        <h2 class="card-title" id={`${prefix}-title`}>
          <a
            href={`/counters/${counter.id}`}
            onClick={(e) => {
              onOpen();
              followLink(e);
            }}
          >
            {counter.name}
          </a>
        </h2>
        {counter.description && <p class="description">{counter.description}</p>}
        {totalsList(counter)}
      </div>
      <button
        type="button"
        class="quiet more"
        id={`${prefix}-more`}
        aria-label={`More for ${counter.name}`}
        aria-expanded={menuOpen}
        aria-controls={`${prefix}-menu`}
        onClick={() => setMenuOpen(!menuOpen)}
      >
        <span aria-hidden="true">⋯</span>
      </button>
      <button type="button" class="tap plus" aria-label={`Add 1 to ${counter.name}`} onClick={() => void onIncrement(1)}>
        +1
      </button>
      {(undoable || waiting > 0) && (
        <div class="card-notes">
          {waiting > 0 && (
            <p class="waiting">
              {waiting === 1 ? '1 change waits to be sent' : `${waiting} changes wait to be sent`}
            </p>
          )}
          {undoable && <UndoButton api={api} counter={counter} entry={undoable} onUndone={onUndone} />}
        </div>
      )}
      <div
        class="card-menu"
        id={`${prefix}-menu`}
        hidden={!menuOpen}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          setMenuOpen(false);
          backToMenuButton();
        }}
      >
        {menuOpen && (
          <>
            <div class="menu-row">
              <button type="button" class="tap" aria-label={`Subtract 1 from ${counter.name}`} onClick={() => void onIncrement(-1)}>
                −1
              </button>
              <AmountForm name={counter.name} idPrefix={prefix} onAdd={onIncrement} />
            </div>
            <div class="menu-row">
              <button
                type="button"
                class="quiet"
                aria-label={`Rename ${counter.name}`}
                onClick={() => {
                  setMenuOpen(false);
                  setEditing(true);
                }}
              >
                Rename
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
      </div>
      {confirming && <DeleteCounterDialog api={api} counter={counter} onClose={() => setConfirming(false)} onDeleted={onDeleted} />}
    </article>
  );
}
