import type { CounterWithStats } from './types';
import { formatNumber } from './format';

// The four totals, each label paired with its own value.
export function Totals({ counter }: { counter: CounterWithStats }) {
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
