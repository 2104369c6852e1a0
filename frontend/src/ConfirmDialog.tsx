import { useState } from 'preact/hooks';
import type { Api } from './api';
import { announce } from './announce';
import { useModal } from './modal';

interface Props {
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}

// A modal question. It opens on Cancel, the safe choice, so that Enter pressed twice by habit
// keeps what the question is about; Escape or Cancel closes it. A failed confirmation keeps it
// open with the reason, so the user can try again.
export function ConfirmDialog({ title, text, confirmLabel, onConfirm, onClose }: Props) {
  const ref = useModal();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  return (
    <dialog
      ref={ref}
      class="dialog"
      aria-labelledby="dialog-title"
      aria-describedby="dialog-text"
      onClose={onClose}
      onCancel={(e) => {
        if (busy) e.preventDefault();
      }}
    >
      <h2 id="dialog-title">{title}</h2>
      <p id="dialog-text">{text}</p>
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      <div class="actions">
        <button type="button" class="quiet" disabled={busy} autofocus onClick={() => ref.current?.close()}>
          Cancel
        </button>
        <button
          type="button"
          class="danger"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            setError('');
            try {
              await onConfirm();
              ref.current?.close();
            } catch (e) {
              setError(e instanceof Error ? e.message : String(e));
              setBusy(false);
            }
          }}
        >
          {busy ? 'Working…' : confirmLabel}
        </button>
      </div>
    </dialog>
  );
}

// The question before a counter goes, from its card or its page.
export function DeleteCounterDialog({
  api,
  counter,
  onClose,
  onDeleted,
}: {
  api: Api;
  counter: { id: number; name: string };
  onClose: () => void;
  onDeleted: () => void;
}) {
  return (
    <ConfirmDialog
      title={`Delete ${counter.name}?`}
      text="The counter and all its entries are removed for good."
      confirmLabel="Delete counter"
      onClose={onClose}
      onConfirm={async () => {
        await api.remove(counter.id);
        announce(`Deleted ${counter.name}.`);
        onDeleted();
      }}
    />
  );
}
