import { useState } from 'preact/hooks';
import { parseAmount } from './format';

interface Props {
  name: string;
  idPrefix: string;
  onAdd: (amount: number) => Promise<boolean>;
}

// One-tap +1 and −1 and a custom amount. The taps themselves are optimistic, so they stay
// enabled. The amount field is left to the browser (read when sent, cleared once stored), so
// what was typed stays when its request fails and typing draws nothing.
export function Tapper({ name, idPrefix, onAdd }: Props) {
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const inputId = `${idPrefix}-amount`;
  return (
    <div class="tapper">
      <button type="button" class="tap" aria-label={`Add 1 to ${name}`} onClick={() => void onAdd(1)}>
        +1
      </button>
      <button type="button" class="tap" aria-label={`Subtract 1 from ${name}`} onClick={() => void onAdd(-1)}>
        −1
      </button>
      <form
        class="amount"
        onSubmit={async (e) => {
          e.preventDefault();
          const input = e.currentTarget.elements.namedItem('amount') as HTMLInputElement;
          const value = parseAmount(input.value);
          if (value === null) {
            setError('Enter a whole number other than 0, such as 5 or -3.');
            return;
          }
          setError('');
          setBusy(true);
          const ok = await onAdd(value);
          setBusy(false);
          if (ok) input.value = '';
        }}
      >
        <label for={inputId}>Amount</label>
        <input
          id={inputId}
          name="amount"
          inputMode="numeric"
          autocomplete="off"
          aria-describedby={error ? `${inputId}-error` : undefined}
          aria-invalid={error ? true : undefined}
        />
        <button type="submit" disabled={busy} aria-label={`Add amount to ${name}`}>
          Add
        </button>
        {error && (
          <p class="form-error" id={`${inputId}-error`} role="alert">
            {error}
          </p>
        )}
      </form>
    </div>
  );
}
