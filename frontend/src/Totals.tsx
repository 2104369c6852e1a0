import type { CounterWithStats } from './types';
import { formatNumber } from './format';

// The four totals, each label paired with its own value. A plain function rather than a
// component: the dashboard draws a hundred of them at once, and they hold no state.
export function totalsList(counter: CounterWithStats) {
  const items: [string, number][] = [
    ['Today', counter.today_value],
    ['7 days', counter.week_value],
    ['Month', counter.month_value],
    ['All time', counter.total_value],
  ];
  return (
    <dl class="totals">
      {items.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{formatNumber(value)}</dd>
        </div>
      ))}
    </dl>
  );
}
