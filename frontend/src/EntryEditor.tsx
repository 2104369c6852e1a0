import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, type Api } from './api';
import type { CounterEntry, CounterWithStats } from './types';
import { addDays, dayProblem, FIRST_DAY } from './days';
import { formatDay, parseAmount, signed } from './format';
import { announce } from './announce';

const AMOUNT_RULE = 'Enter a whole number other than 0, such as 5 or -3.';

// What is wrong with a day and an amount as typed, by field, or null when both can be sent.
function check(day: string, amount: string, today: string): { day?: string; amount?: string } | null {
  const problems: { day?: string; amount?: string } = {};
  const dayIssue = day === '' ? 'Choose a day.' : dayProblem(day, today);
  if (dayIssue) problems.day = day === '' ? dayIssue : `The day ${dayIssue}; choose one from ${formatDay(FIRST_DAY)} to today.`;
  if (parseAmount(amount) === null) problems.amount = AMOUNT_RULE;
  return problems.day || problems.amount ? problems : null;
}

interface FieldsProps {
  idPrefix: string;
  today: string;
  day: string;
  amount: string;
  onDay: (day: string) => void;
  onAmount: (amount: string) => void;
  problems: { day?: string; amount?: string };
}

// A day, picked up to the account's today, and an amount, each with its own message.
function DayAndAmount({ idPrefix, today, day, amount, onDay, onAmount, problems }: FieldsProps) {
  const dayId = `${idPrefix}-day`;
  const amountId = `${idPrefix}-amount`;
  return (
    <div class="entry-fields">
      <div class="field">
        <label for={dayId}>Day</label>
        <input
          id={dayId}
          type="date"
          min={FIRST_DAY}
          max={today}
          value={day}
          aria-invalid={problems.day ? true : undefined}
          aria-describedby={problems.day ? `${dayId}-error` : undefined}
          onInput={(e) => onDay(e.currentTarget.value)}
        />
        {problems.day && (
          <p class="form-error" id={`${dayId}-error`} role="alert">
            {problems.day}
          </p>
        )}
      </div>
      <div class="field">
        <label for={amountId}>Amount</label>
        <input
          id={amountId}
          inputMode="numeric"
          autocomplete="off"
          value={amount}
          aria-invalid={problems.amount ? true : undefined}
          aria-describedby={problems.amount ? `${amountId}-error` : undefined}
          onInput={(e) => onAmount(e.currentTarget.value)}
        />
        {problems.amount && (
          <p class="form-error" id={`${amountId}-error`} role="alert">
            {problems.amount}
          </p>
        )}
      </div>
    </div>
  );
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// An entry for a day other than today: a missed day, or an amount counted elsewhere.
export function AddEntryForm({
  api,
  counter,
  today,
  onAdded,
}: {
  api: Api;
  counter: CounterWithStats;
  today: string;
  onAdded: (entry: CounterEntry) => void;
}) {
  const [day, setDay] = useState(() => addDays(today, -1));
  const [amount, setAmount] = useState('');
  const [problems, setProblems] = useState<{ day?: string; amount?: string }>({});
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // The form is drawn only while open, so that its fields are not mistaken for the tapper's.
  const [open, setOpen] = useState(false);
  return (
    <details class="add-entry" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>Add for another day</summary>
      {open && (
        <form
          noValidate
          aria-label={`Add an entry to ${counter.name} for another day`}
          onSubmit={async (e) => {
            e.preventDefault();
            const found = check(day, amount, today);
            setProblems(found ?? {});
            setError('');
            if (found) return;
            const value = parseAmount(amount)!;
            setBusy(true);
            try {
              const entry = await api.addEntry(counter.id, value, day);
              setAmount('');
              announce(`${signed(value)} on ${formatDay(day)} added to ${counter.name}.`);
              onAdded(entry);
            } catch (err) {
              if (!(err instanceof ApiError && err.kind === 'unauthorized')) setError(messageOf(err));
            } finally {
              setBusy(false);
            }
          }}
        >
          <DayAndAmount
            idPrefix="add-entry"
            today={today}
            day={day}
            amount={amount}
            onDay={setDay}
            onAmount={setAmount}
            problems={problems}
          />
          {error && (
            <p class="form-error" role="alert">
              {error}
            </p>
          )}
          <button type="submit" disabled={busy}>
            {busy ? 'Adding…' : 'Add entry'}
          </button>
        </form>
      )}
    </details>
  );
}

// Changes an entry's amount or day, in a modal dialog; the service's refusal stays in it.
export function EditEntryDialog({
  api,
  counter,
  entry,
  today,
  onClose,
  onSaved,
}: {
  api: Api;
  counter: CounterWithStats;
  entry: CounterEntry;
  today: string;
  onClose: () => void;
  onSaved: (entry: CounterEntry) => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const [day, setDay] = useState(entry.date.slice(0, 10));
  const [amount, setAmount] = useState(String(entry.value));
  const [problems, setProblems] = useState<{ day?: string; amount?: string }>({});
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
  }, []);
  return (
    <dialog
      ref={ref}
      class="dialog"
      aria-labelledby="edit-entry-title"
      onClose={onClose}
      onCancel={(e) => {
        if (busy) e.preventDefault();
      }}
    >
      <h2 id="edit-entry-title">Edit entry</h2>
      <p>
        {signed(entry.value)} on {formatDay(entry.date)}, in {counter.name}.
      </p>
      <form
        noValidate
        onSubmit={async (e) => {
          e.preventDefault();
          const found = check(day, amount, today);
          setProblems(found ?? {});
          setError('');
          if (found) return;
          const value = parseAmount(amount)!;
          setBusy(true);
          try {
            const saved = await api.updateEntry(counter.id, entry.id, value, day);
            announce(`Entry changed to ${signed(saved.value)} on ${formatDay(saved.date)}.`);
            onSaved(saved);
            ref.current?.close();
          } catch (err) {
            setBusy(false);
            if (err instanceof ApiError && err.kind === 'unauthorized') return;
            setError(messageOf(err));
          }
        }}
      >
        <DayAndAmount
          idPrefix="edit-entry"
          today={today}
          day={day}
          amount={amount}
          onDay={setDay}
          onAmount={setAmount}
          problems={problems}
        />
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="actions">
          <button type="submit" disabled={busy}>
            {busy ? 'Saving…' : 'Save entry'}
          </button>
          <button type="button" class="quiet" disabled={busy} onClick={() => ref.current?.close()}>
            Cancel
          </button>
        </div>
      </form>
    </dialog>
  );
}
