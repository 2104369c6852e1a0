import { useEffect, useState } from 'preact/hooks';
import { Field, FormProblem, useProblems } from './Field';
import { counterProblems } from './checks';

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
  // Given the name without its outer spaces; resolves to whether the form is done with.
  onSubmit: (name: string, description: string) => Promise<boolean>;
  // Cancel, and Escape anywhere in the form.
  onCancel?: () => void;
  resetAfter?: boolean;
  // Whether the form takes focus when it opens (when opened by the user, not shown by itself).
  focusOnOpen?: boolean;
}

// Name and description of a counter. Mistakes are told at their field before anything is sent,
// the service's refusals at the field they concern, and what was typed stays. It takes focus when
// it opens.
export function CounterForm(props: Props) {
  const draft = props.draftKey ? drafts.get(props.draftKey) : undefined;
  const [name, setNameState] = useState(draft?.name ?? props.initialName ?? '');
  const [description, setDescriptionState] = useState(draft?.description ?? props.initialDescription ?? '');
  const { problems, formProblem, formRef, check, fail, changed } = useProblems(['name', 'description'] as const);
  const keep = (next: { name: string; description: string }) => {
    if (props.draftKey) drafts.set(props.draftKey, next);
  };
  const setName = (value: string) => {
    setNameState(value);
    keep({ name: value, description });
    changed('name');
  };
  const setDescription = (value: string) => {
    setDescriptionState(value);
    keep({ name, description: value });
    changed('description');
  };
  const [busy, setBusy] = useState(false);
  const p = props.idPrefix;

  useEffect(() => {
    if (props.focusOnOpen !== false) formRef.current?.querySelector<HTMLInputElement>(`#${p}-name`)?.focus();
  }, []);

  return (
    <form
      class="counter-form"
      ref={formRef}
      noValidate
      onKeyDown={(e) => {
        if (e.key === 'Escape' && props.onCancel && !busy) {
          e.preventDefault();
          props.onCancel();
        }
      }}
      onSubmit={async (e) => {
        e.preventDefault();
        if (busy || !check(counterProblems(name, description))) return;
        setBusy(true);
        try {
          const done = await props.onSubmit(name.trim(), description);
          if (done && props.resetAfter) {
            setName('');
            setDescription('');
          }
        } catch (err) {
          fail(err);
        } finally {
          setBusy(false);
        }
      }}
    >
      <Field id={`${p}-name`} label="Name" autocomplete="off" value={name} error={problems.name} onValue={setName} />
      <Field
        id={`${p}-description`}
        label="Description"
        multiline
        hint="Optional, up to 500 characters."
        value={description}
        error={problems.description}
        onValue={setDescription}
      />
      <FormProblem text={formProblem} />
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
