import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ApiError } from './api';
import type { FieldName, FieldProblems } from './messages';

interface FieldProps {
  id: string;
  label: string;
  value: string;
  onValue: (value: string) => void;
  error?: string;
  hint?: string;
  type?: string;
  autocomplete?: string;
  multiline?: boolean;
  inputMode?: 'numeric' | 'text';
}

// A labelled field with its hint and, after a failed check, the sentence saying what is wrong,
// both read out with the field.
export function Field({ id, label, value, onValue, error, hint, type = 'text', autocomplete, multiline, inputMode }: FieldProps) {
  const describedBy = [error ? `${id}-error` : '', hint ? `${id}-hint` : ''].filter(Boolean).join(' ') || undefined;
  const shared = {
    id,
    name: id,
    value,
    autocomplete,
    'aria-invalid': error ? ('true' as const) : undefined,
    'aria-describedby': describedBy,
    onInput: (e: Event) => onValue((e.currentTarget as HTMLInputElement).value),
  };
  return (
    <div class="field">
      <label for={id}>{label}</label>
      {multiline ? <textarea {...shared} rows={2} /> : <input {...shared} type={type} inputMode={inputMode} />}
      {error && (
        <p class="field-error" id={`${id}-error`}>
          {error}
        </p>
      )}
      {hint && (
        <p class="hint" id={`${id}-hint`}>
          {hint}
        </p>
      )}
    </div>
  );
}

// The problems a form shows: per field, and one for the form as a whole. After each failed
// submission focus moves to the first field in trouble (or to the form's own message), and a
// field's problem goes as soon as the field changes.
export function useProblems<F extends FieldName>(fields: readonly F[]) {
  const [problems, setProblems] = useState<Partial<Record<F, string>>>({});
  const [formProblem, setFormProblem] = useState('');
  const [attempt, setAttempt] = useState(0);
  const formRef = useRef<HTMLFormElement>(null);

  useLayoutEffect(() => {
    if (!attempt) return;
    const form = formRef.current;
    const target = form?.querySelector<HTMLElement>('[aria-invalid="true"]') ?? form?.querySelector<HTMLElement>('.form-error');
    target?.focus();
  }, [attempt]);

  // Shows `found` (the page's own checks); true when there was nothing to show.
  const check = (found: FieldProblems): boolean => {
    const mine: Partial<Record<F, string>> = {};
    for (const field of fields) if (found[field]) mine[field] = found[field];
    setProblems(mine);
    setFormProblem('');
    if (Object.keys(mine).length === 0) return true;
    setAttempt((a) => a + 1);
    return false;
  };

  // Shows a failed request: at the fields the service named, or for the form.
  const fail = (error: unknown) => {
    const mine: Partial<Record<F, string>> = {};
    if (error instanceof ApiError) for (const field of fields) if (error.fields[field]) mine[field] = error.fields[field];
    setProblems(mine);
    setFormProblem(Object.keys(mine).length ? '' : error instanceof Error ? error.message : String(error));
    setAttempt((a) => a + 1);
  };

  const changed = (field: F) => {
    setProblems((current) => {
      if (!current[field]) return current;
      const next = { ...current };
      delete next[field];
      return next;
    });
    setFormProblem('');
  };

  // The onValue of a field: sets the value and clears the field's problem.
  const edit = (field: F, set: (value: string) => void) => (value: string) => {
    set(value);
    changed(field);
  };

  const reset = () => {
    setProblems({});
    setFormProblem('');
  };

  return { problems, formProblem, formRef, check, fail, changed, edit, reset };
}

export function FormProblem({ text }: { text: string }) {
  return text ? (
    <p class="form-error" role="alert" tabIndex={-1}>
      {text}
    </p>
  ) : null;
}
