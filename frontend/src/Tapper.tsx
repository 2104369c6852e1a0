import { useRef, useState } from 'preact/hooks';
import { amountProblem } from './checks';
import { parseAmount } from './format';

interface AmountProps {
  name: string;
  idPrefix: string;
  onAdd: (amount: number) => Promise<boolean>;
}

// A custom amount. The field is left to the browser (read when sent, cleared once stored), so
// what was typed stays when its request fails and typing draws nothing. A mistake is told at the
// field, which keeps focus, and goes as soon as the field changes.
export function AmountForm({ name, idPrefix, onAdd }: AmountProps) {
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const inputId = `${idPrefix}-amount`;
  return (
    <form
      class="amount"
      noValidate
      onSubmit={async (e) => {
        e.preventDefault();
        const field = input.current!;
        const problem = amountProblem(field.value);
        if (problem) {
          setError(problem);
          field.focus();
          return;
        }
        setError('');
        setBusy(true);
        const ok = await onAdd(parseAmount(field.value)!);
        setBusy(false);
        if (ok) field.value = '';
      }}
    >
      <label for={inputId}>Amount</label>
      <input
        id={inputId}
        ref={input}
        name="amount"
        inputMode="numeric"
        autocomplete="off"
        aria-describedby={error ? `${inputId}-error` : undefined}
        aria-invalid={error ? 'true' : undefined}
        onInput={() => error && setError('')}
      />
      <button type="submit" disabled={busy} aria-label={`Add amount to ${name}`}>
        Add
      </button>
      {error && (
        <p class="field-error" id={`${inputId}-error`}>
          {error}
        </p>
      )}
    </form>
  );
}

interface Props {
  name: string;
  idPrefix: string;
  onAdd: (amount: number) => Promise<boolean>;
}

// One-tap +1 and −1 and a custom amount, all in view (the counter's own page). The taps are
// optimistic, so they stay enabled.
export function Tapper({ name, idPrefix, onAdd }: Props) {
  return (
    <div class="tapper">
      <button type="button" class="tap plus" aria-label={`Add 1 to ${name}`} onClick={() => void onAdd(1)}>
        +1
      </button>
      <button type="button" class="tap" aria-label={`Subtract 1 from ${name}`} onClick={() => void onAdd(-1)}>
        −1
      </button>
      <AmountForm name={name} idPrefix={idPrefix} onAdd={onAdd} />
    </div>
  );
}
