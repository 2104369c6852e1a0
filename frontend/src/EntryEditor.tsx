import { useState } from 'preact/hooks';
import { messageOf, refusedSession, type Api } from './api';
import type { CounterEntry, CounterWithStats } from './types';
import { addDays, dayProblem, FIRST_DAY } from './days';
import { formatDay, parseAmount, signed } from './format';
import { announce } from './announce';
import { useModal } from './modal';

const AMOUNT_RULE = 'Enter a whole number other than 0, such as 5 or -3.';

type Problems = { day?: string; amount?: string };

// What is wrong with a day and an amount as typed, by field, or null when both can be sent.
function check(day: string, amount: string, today: string): Problems | null {
  const problems: Problems = {};
  const dayIssue = dayProblem(day, today);
  if (day === '') problems.day = 'Choose a day.';
  else if (dayIssue) problems.day = `The day ${dayIssue}; choose one from ${formatDay(FIRST_DAY)} to today.`;
  if (parseAmount(amount) === null) problems.amount = AMOUNT_RULE;
  return problems.day || problems.amount ? problems : null;
}

// A day and an amount being typed, checked on submit and then sent with `save`; the service's
// refusal is kept beside the form, with what was typed. `save` resolves to whether the amount
// field should be emptied.
function useEntryForm(
  initial: { day: string; amount: string },
  today: string,
  save: (value: number, day: string) => Promise<boolean>,
) {
  const [day, setDay] = useState(initial.day);
  const [amount, setAmount] = useState(initial.amount);
  const [problems, setProblems] = useState<Problems>({});
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    const found = check(day, amount, today);
    setProblems(found ?? {});
    setError('');
    if (found) return;
    setBusy(true);
    try {
      if (await save(parseAmount(amount)!, day)) setAmount('');
    } catch (err) {
      if (!refusedSession(err)) setError(messageOf(err));
    } finally {
      setBusy(false);
    }
  };
  return { day, setDay, amount, setAmount, problems, error, busy, submit };
}

// A day, picked up to the account's today, and an amount, each with its own message, then the
// service's refusal if any.
function EntryFields({ idPrefix, today, form }: { idPrefix: string; today: string; form: ReturnType<typeof useEntryForm> }) {
  const dayId = `${idPrefix}-day`;
  const amountId = `${idPrefix}-amount`;
  const { problems } = form;
  return (
    <>
      <div class="entry-fields">
        <div class="field">
          <label for={dayId}>Day</label>
          <input
            id={dayId}
            type="date"
            min={FIRST_DAY}
            max={today}
            value={form.day}
            aria-invalid={problems.day ? true : undefined}
            aria-describedby={problems.day ? `${dayId}-error` : undefined}
            onInput={(e) => form.setDay(e.currentTarget.value)}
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
            value={form.amount}
            aria-invalid={problems.amount ? true : undefined}
            aria-describedby={problems.amount ? `${amountId}-error` : undefined}
            onInput={(e) => form.setAmount(e.currentTarget.value)}
          />
          {problems.amount && (
            <p class="form-error" id={`${amountId}-error`} role="alert">
              {problems.amount}
            </p>
          )}
        </div>
      </div>
      {form.error && (
        <p class="form-error" role="alert">
          {form.error}
        </p>
      )}
    </>
  );
}

interface AddProps {
  api: Api;
  counter: CounterWithStats;
  today: string;
  onAdded: (entry: CounterEntry) => void;
}

// An entry for a day other than today: a missed day, or an amount counted elsewhere. The form
// is drawn only while open, so that its fields are not mistaken for the tapper's.
export function AddEntryForm({ api, counter, today, onAdded }: AddProps) {
  const [open, setOpen] = useState(false);
  return (
    <details class="add-entry" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>Add for another day</summary>
      {open && <AddEntryFields api={api} counter={counter} today={today} onAdded={onAdded} />}
    </details>
  );
}

function AddEntryFields({ api, counter, today, onAdded }: AddProps) {
  const form = useEntryForm({ day: addDays(today, -1), amount: '' }, today, async (value, day) => {
    const entry = await api.addEntry(counter.id, value, day);
    announce(`${signed(value)} on ${formatDay(day)} added to ${counter.name}.`);
    onAdded(entry);
    return true;
  });
  return (
    <form noValidate aria-label={`Add an entry to ${counter.name} for another day`} onSubmit={form.submit}>
      <EntryFields idPrefix="add-entry" today={today} form={form} />
      <button type="submit" disabled={form.busy}>
        {form.busy ? 'Adding…' : 'Add entry'}
      </button>
    </form>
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
  const ref = useModal();
  const form = useEntryForm({ day: entry.date.slice(0, 10), amount: String(entry.value) }, today, async (value, day) => {
    const saved = await api.updateEntry(counter.id, entry.id, value, day);
    announce(`Entry changed to ${signed(saved.value)} on ${formatDay(saved.date)}.`);
    onSaved(saved);
    ref.current?.close();
    return false;
  });
  return (
    <dialog
      ref={ref}
      class="dialog"
      aria-labelledby="edit-entry-title"
      onClose={onClose}
      onCancel={(e) => {
        if (form.busy) e.preventDefault();
      }}
    >
      <h2 id="edit-entry-title">Edit entry</h2>
      <p>
        {signed(entry.value)} on {formatDay(entry.date)}, in {counter.name}.
      </p>
      <form noValidate onSubmit={form.submit}>
        <EntryFields idPrefix="edit-entry" today={today} form={form} />
        <div class="actions">
          <button type="submit" disabled={form.busy}>
            {form.busy ? 'Saving…' : 'Save entry'}
          </button>
          <button type="button" class="quiet" disabled={form.busy} onClick={() => ref.current?.close()}>
            Cancel
          </button>
        </div>
      </form>
    </dialog>
  );
}
