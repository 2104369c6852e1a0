import { useState } from 'preact/hooks';

// Unsent text of forms that have a draft key, kept while the user moves between pages.
const drafts = new Map<string, { name: string; description: string }>();

export function hasDraft(key: string): boolean {
  const draft = drafts.get(key);
  return !!draft && (draft.name !== '' || draft.description !== '');
}

interface Props {
  idPrefix: string;
  draftKey?: string;
  initialName?: string;
  initialDescription?: string;
  submitLabel: string;
  busyLabel: string;
  onSubmit: (name: string, description: string) => Promise<boolean>;
  onCancel?: () => void;
  resetAfter?: boolean;
}

// Name and description of a counter; the service's answer to a failed request is shown beside
// the form, and what was typed stays.
export function CounterForm(props: Props) {
  const draft = props.draftKey ? drafts.get(props.draftKey) : undefined;
  const [name, setNameState] = useState(draft?.name ?? props.initialName ?? '');
  const [description, setDescriptionState] = useState(draft?.description ?? props.initialDescription ?? '');
  const keep = (next: { name: string; description: string }) => {
    if (props.draftKey) drafts.set(props.draftKey, next);
  };
  const setName = (value: string) => {
    setNameState(value);
    keep({ name: value, description });
  };
  const setDescription = (value: string) => {
    setDescriptionState(value);
    keep({ name, description: value });
  };
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const p = props.idPrefix;
  return (
    <form
      class="counter-form"
      onSubmit={async (e) => {
        e.preventDefault();
        setBusy(true);
        setError('');
        try {
          const done = await props.onSubmit(name, description);
          if (done && props.resetAfter) {
            setName('');
            setDescription('');
          }
        } catch (err) {
          setError(err instanceof Error ? err.message : String(err));
        } finally {
          setBusy(false);
        }
      }}
    >
      <label for={`${p}-name`}>Name</label>
      <input
        id={`${p}-name`}
        required
        maxLength={100}
        autocomplete="off"
        value={name}
        onInput={(e) => setName(e.currentTarget.value)}
      />
      <label for={`${p}-description`}>Description</label>
      <textarea
        id={`${p}-description`}
        maxLength={500}
        rows={2}
        aria-describedby={`${p}-description-hint`}
        value={description}
        onInput={(e) => setDescription(e.currentTarget.value)}
      />
      <p class="hint" id={`${p}-description-hint`}>
        Optional, up to 500 characters.
      </p>
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      <div class="actions">
        <button type="submit" disabled={busy}>
          {busy ? props.busyLabel : props.submitLabel}
        </button>
        {props.onCancel && (
          <button type="button" class="quiet" onClick={props.onCancel} disabled={busy}>
            Cancel
          </button>
        )}
      </div>
    </form>
  );
}
