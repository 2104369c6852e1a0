import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, type Api } from './api';
import { dayToUnixSeconds, periodSummary, zeroFilledDays, type DayTotal } from './days';
import { zoneDay } from './zones';
import { formatDay, formatNumber } from './format';
import { loadPreference, savePreference } from './session';

const RANGES = [7, 30, 90, 365] as const;

type Load = { state: 'loading' } | { state: 'ready'; series: DayTotal[] } | { state: 'failed'; message: string };

// The period chosen last, which the counter page asks for ahead (see CounterPage).
export function savedRange(): number {
  const saved = Number(loadPreference('range'));
  return (RANGES as readonly number[]).includes(saved) ? saved : 30;
}

// `zone` is the account's time zone, whose today is the last bar.
export function DailyChart({ api, counterId, version, zone }: { api: Api; counterId: number; version: number; zone: string }) {
  const [days, setDays] = useState(savedRange);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  // The bar under the pointer, whose figure the reading shows instead of today's.
  const [pointed, setPointed] = useState<number | null>(null);
  const latest = useRef(0);

  const fetchStats = async () => {
    const request = ++latest.current;
    setLoad((current) => (current.state === 'ready' ? current : { state: 'loading' }));
    try {
      // The service's window reaches one day further back than asked; the series keeps `days`.
      const stats = await api.stats(counterId, days);
      if (request !== latest.current) return;
      setLoad({ state: 'ready', series: zeroFilledDays(stats, zoneDay(new Date(), zone), days) });
    } catch (e) {
      if (request !== latest.current || (e instanceof ApiError && e.kind === 'unauthorized')) return;
      setLoad({ state: 'failed', message: e instanceof Error ? e.message : String(e) });
    }
  };

  useEffect(() => {
    void fetchStats();
  }, [counterId, days, version, zone]);

  return (
    <section class="panel" aria-labelledby="chart-title">
      <h2 id="chart-title">Daily totals</h2>
      <fieldset class="ranges">
        <legend>Period</legend>
        {RANGES.map((range) => (
          <label key={range} class="range">
            <input
              type="radio"
              name="range"
              value={range}
              checked={days === range}
              onChange={() => {
                savePreference('range', String(range));
                setDays(range);
              }}
            />
            Last {range} days
          </label>
        ))}
      </fieldset>
      {load.state === 'loading' && (
        // The space the figures and the chart will take, so that nothing below moves when they come.
        <div class="chart-reserve" aria-busy="true">
          <p class="loading">Loading daily totals…</p>
        </div>
      )}
      {load.state === 'failed' && (
        <div class="problem" role="alert">
          <p>The daily totals could not be loaded. {load.message}</p>
          <button type="button" onClick={() => void fetchStats()}>
            Retry
          </button>
        </div>
      )}
      {load.state === 'ready' && (
        <>
          <ChartReading series={load.series} days={days} pointed={pointed} />
          <ChartCanvas series={load.series} onPoint={setPointed} />
          <details class="chart-table">
            <summary>Daily totals as a table</summary>
            <div class="table-scroll" tabIndex={0} role="region" aria-label="Daily totals table">
              <table>
                <caption>Total per day, last {days} days, newest first</caption>
                <thead>
                  <tr>
                    <th scope="col">Day</th>
                    <th scope="col">Total</th>
                  </tr>
                </thead>
                <tbody>
                  {load.series
                    .slice()
                    .reverse()
                    .map((d) => (
                      <tr key={d.date}>
                        <th scope="row">
                          <time dateTime={d.date}>{formatDay(d.date)}</time>
                        </th>
                        <td>{formatNumber(d.total)}</td>
                      </tr>
                    ))}
                </tbody>
              </table>
            </div>
          </details>
        </>
      )}
    </section>
  );
}

// The chart's figures in words: the day under the pointer (today when there is none) and the
// period as a whole, so that nothing needs the pointer to be read.
function ChartReading({ series, days, pointed }: { series: DayTotal[]; days: number; pointed: number | null }) {
  const day = (pointed !== null && series[pointed]) || series[series.length - 1];
  const { total, highest } = periodSummary(series);
  return (
    <div class="chart-reading">
      <p>
        <strong>
          <time dateTime={day.date}>{formatDay(day.date)}</time>
          {day === series[series.length - 1] ? ' (today)' : ''}:
        </strong>{' '}
        {formatNumber(day.total)}
      </p>
      <p>
        {highest
          ? `Last ${days} days: ${formatNumber(total)} in all, ` +
            `the most on ${formatDay(highest.date)} (${formatNumber(highest.total)}).`
          : `Nothing counted in the last ${days} days.`}
      </p>
    </div>
  );
}

function cssColor(name: string, fallback: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
}

// The bar chart itself; uPlot is loaded only when a chart is first shown, so that the
// dashboard does not pay for it.
function ChartCanvas({ series, onPoint }: { series: DayTotal[]; onPoint: (index: number | null) => void }) {
  const host = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState(false);
  const point = useRef(onPoint);
  point.current = onPoint;
  useEffect(() => {
    let plot: { destroy(): void; setSize(size: { width: number; height: number }): void } | null = null;
    let observer: ResizeObserver | null = null;
    let cancelled = false;
    import('./plot')
      .then(({ drawBars }) => {
        if (cancelled || !host.current) return;
        const x = series.map((d) => dayToUnixSeconds(d.date));
        const y = series.map((d) => d.total);
        const size = () => ({ width: Math.max(200, host.current?.clientWidth ?? 300), height: 220 });
        plot = drawBars(
          host.current,
          x,
          y,
          size(),
          {
            bar: cssColor('--accent', '#2451b7'),
            axis: cssColor('--text-muted', '#555'),
            grid: cssColor('--border', '#ddd'),
          },
          (index) => point.current(index),
        );
        observer = new ResizeObserver(() => plot?.setSize(size()));
        observer.observe(host.current);
      })
      .catch(() => setFailed(true));
    return () => {
      cancelled = true;
      observer?.disconnect();
      plot?.destroy();
      point.current(null);
    };
  }, [series]);
  if (failed) return <p class="problem">The chart could not be drawn; the table below has the same figures.</p>;
  return <div class="chart" ref={host} aria-hidden="true" />;
}
