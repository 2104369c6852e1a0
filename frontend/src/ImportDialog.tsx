import { useRef, useState } from 'preact/hooks';
import { useModal } from './modal';
import type { Api } from './api';
import type { CounterWithStats } from './types';
import { parseEntriesCsv, sendInBatches, SHOWN_PROBLEMS, type ImportRows, type ImportSummary } from './csvImport';
import { formatDay, formatNumber, signed } from './format';
import { announce } from './announce';
import { idempotencyKey } from './queue';

type Step =
  | { step: 'choose' }
  | { step: 'reading' }
  | { step: 'invalid'; problems: string[]; badRows: number }
  | { step: 'preview'; rows: ImportRows; summary: ImportSummary }
  | { step: 'sending'; rows: ImportRows; summary: ImportSummary; imported: number; stopping: boolean }
  | { step: 'done'; imported: number }
  | { step: 'halted'; rows: ImportRows; summary: ImportSummary; imported: number; message: string; network: boolean };

interface Props {
  api: Api;
  counter: CounterWithStats;
  today: string;
  onClose: () => void;
  // Called once entries were stored, so that the page reads the counter again.
  onImported: () => void;
}

const count = (n: number, one: string, many: string) => `${formatNumber(n)} ${n === 1 ? one : many}`;

// Import of a CSV file in the export's format: the file is read and checked in the browser,
// shown as a preview, then sent in batches with their progress.
export function ImportDialog({ api, counter, today, onClose, onImported }: Props) {
  const ref = useModal();
  const [step, setStep] = useState<Step>({ step: 'choose' });
  const stopRequested = useRef(false);
  // A name for each file's rows, so that a batch sent again after its answer was lost carries the
  // key it first went with and is stored once. A batch the service answered is sent again under
  // a new name (`round`), since the service keeps its answer to the old one.
  const names = useRef(new WeakMap<ImportRows, { name: string; round: number }>());
  const keyOf = (rows: ImportRows) => {
    let named = names.current.get(rows);
    if (!named) names.current.set(rows, (named = { name: idempotencyKey(), round: 0 }));
    const { name, round } = named;
    return (start: number) => `import-${name}-${round}-${start}`;
  };
  const sending = step.step === 'sending';

  const read = async (file: File | undefined) => {
    if (!file) return setStep({ step: 'choose' });
    setStep({ step: 'reading' });
    let text: string;
    try {
      text = await file.text();
    } catch {
      setStep({ step: 'invalid', problems: ['The file could not be read.'], badRows: 0 });
      return;
    }
    const parsed = parseEntriesCsv(text, today);
    setStep(parsed.ok ? { step: 'preview', rows: parsed.rows, summary: parsed.summary } : { step: 'invalid', ...parsed });
  };

  const send = async (rows: ImportRows, summary: ImportSummary, from: number) => {
    stopRequested.current = false;
    setStep({ step: 'sending', rows, summary, imported: from, stopping: false });
    const outcome = await sendInBatches(
      api,
      counter.id,
      rows,
      from,
      (imported) => setStep((s) => (s.step === 'sending' ? { ...s, imported } : s)),
      () => stopRequested.current,
      keyOf(rows),
    );
    if (outcome.imported > from) onImported();
    if (outcome.state === 'done') {
      setStep({ step: 'done', imported: outcome.imported });
      announce(`Imported ${count(outcome.imported, 'entry', 'entries')} into ${counter.name}.`);
    } else {
      const named = names.current.get(rows);
      if (named && !(outcome.state === 'failed' && outcome.kind === 'network')) named.round++;
      // A refused session halts here too: once logged in again over the page, the rest can be sent.
      setStep({
        step: 'halted',
        rows,
        summary,
        imported: outcome.imported,
        message: outcome.state === 'failed' ? outcome.message : '',
        network: outcome.state === 'failed' && outcome.kind === 'network',
      });
    }
  };

  return (
    <dialog
      ref={ref}
      class="dialog import"
      aria-labelledby="import-title"
      onClose={onClose}
      onCancel={(e) => {
        if (sending) e.preventDefault();
      }}
    >
      <h2 id="import-title">Import entries into {counter.name}</h2>
      <p class="hint" id="import-format">
        A CSV file as the export writes it: a first line naming the columns, with a date column (days as
        YYYY-MM-DD, up to today) and a value column (whole numbers other than 0). Other columns are
        ignored. Every row is added as a new entry; entries already here stay.
      </p>
      {(step.step === 'choose' || step.step === 'reading' || step.step === 'invalid' || step.step === 'preview') && (
        <>
          <label for="import-file">CSV file</label>
          <input
            id="import-file"
            type="file"
            accept=".csv,text/csv"
            aria-describedby="import-format"
            onChange={(e) => void read(e.currentTarget.files?.[0])}
          />
        </>
      )}
      {step.step === 'reading' && (
        <p class="loading" aria-busy="true">
          Reading the file…
        </p>
      )}
      {step.step === 'invalid' && (
        <div class="problem" role="alert">
          <p>
            {step.badRows > SHOWN_PROBLEMS
              ? `Nothing was imported: ${formatNumber(step.badRows)} rows cannot be read, the first of them:`
              : 'Nothing was imported:'}
          </p>
          <ul>
            {step.problems.map((problem) => (
              <li key={problem}>{problem}</li>
            ))}
          </ul>
        </div>
      )}
      {(step.step === 'preview' || step.step === 'sending' || step.step === 'halted') && (
        <Preview counter={counter} summary={step.summary} />
      )}
      <div role="status" aria-live="polite" class="import-progress">
        {step.step === 'sending' && (
          <>
            <label for="import-progress">
              {step.stopping ? 'Stopping after this batch… ' : 'Importing… '}
              {formatNumber(step.imported)} of {formatNumber(step.summary.count)} entries stored
            </label>
            <progress id="import-progress" max={step.summary.count} value={step.imported} />
          </>
        )}
        {step.step === 'done' && <p>Imported {count(step.imported, 'entry', 'entries')}.</p>}
      </div>
      {step.step === 'halted' && (
        <div class={step.message ? 'problem' : 'notice'} role={step.message ? 'alert' : undefined}>
          {step.message && <p>The import stopped: {step.message}</p>}
          <p>
            {step.imported === 0
              ? 'Nothing was imported.'
              : `The first ${count(step.imported, 'entry', 'entries')} (to line ${formatNumber(
                  step.rows.lines[step.imported - 1],
                )}) were imported; the ${formatNumber(step.summary.count - step.imported)} after them were not.`}
          </p>
          {step.network && (
            <p>
              If the connection was lost while a batch was on its way, the service may have stored that batch: look
              at the entries before importing the rest.
            </p>
          )}
        </div>
      )}
      <div class="actions">
        {step.step === 'preview' && (
          <button type="button" onClick={() => void send(step.rows, step.summary, 0)}>
            Import {count(step.summary.count, 'entry', 'entries')}
          </button>
        )}
        {step.step === 'halted' && (
          <button type="button" onClick={() => void send(step.rows, step.summary, step.imported)}>
            Import the remaining {formatNumber(step.summary.count - step.imported)}
          </button>
        )}
        {sending ? (
          <button
            type="button"
            class="quiet"
            disabled={step.stopping}
            onClick={() => {
              stopRequested.current = true;
              setStep((s) => (s.step === 'sending' ? { ...s, stopping: true } : s));
            }}
          >
            Stop
          </button>
        ) : (
          <button type="button" class="quiet" onClick={() => ref.current?.close()}>
            {step.step === 'done' ? 'Close' : 'Cancel'}
          </button>
        )}
      </div>
    </dialog>
  );
}

function Preview({ counter, summary }: { counter: CounterWithStats; summary: ImportSummary }) {
  const fromHere = summary.counters.length === 1 && summary.counters[0] === counter.name;
  return (
    <div class="import-preview">
      <p>
        {count(summary.count, 'entry', 'entries')}
        {summary.first === summary.last
          ? ` on ${formatDay(summary.first)}`
          : ` from ${formatDay(summary.first)} to ${formatDay(summary.last)}`}
        , adding {signed(summary.sum)} to {counter.name}.
      </p>
      {fromHere && (
        <p class="notice">This file was exported from {counter.name} itself: importing it adds its entries again.</p>
      )}
      <div class="table-scroll" tabIndex={0} role="region" aria-label="First rows of the file">
        <table>
          <caption>
            {summary.sample.length < summary.count ? `The first ${summary.sample.length} rows` : 'The rows'}
          </caption>
          <thead>
            <tr>
              <th scope="col">Line</th>
              <th scope="col">Day</th>
              <th scope="col">Amount</th>
            </tr>
          </thead>
          <tbody>
            {summary.sample.map((row) => (
              <tr key={row.line}>
                <td>{formatNumber(row.line)}</td>
                <td>
                  <time dateTime={row.date}>{formatDay(row.date)}</time>
                </td>
                <td>{signed(row.value)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
