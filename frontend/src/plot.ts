// Daily totals as bars on a date axis, in UTC days like the service's own dates.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

interface Colors {
  bar: string;
  axis: string;
  grid: string;
}

export function drawBars(
  host: HTMLElement,
  x: number[],
  y: number[],
  size: { width: number; height: number },
  colors: Colors,
  // Told the index of the bar under the pointer as it moves, and null when it leaves.
  onPoint: (index: number | null) => void,
): uPlot {
  const axis = { stroke: colors.axis, grid: { stroke: colors.grid, width: 1 }, ticks: { stroke: colors.grid, width: 1 } };
  const options: uPlot.Options = {
    ...size,
    tzDate: (ts) => uPlot.tzDate(new Date(ts * 1000), 'Etc/UTC'),
    // The figures are read out in text beside the chart (ChartReading), so uPlot's own legend is left out.
    legend: { show: false },
    cursor: { drag: { x: false, y: false } },
    // Half a day of room on either side, so that the first and the last bar (today) are drawn
    // whole rather than cut at the plot's edge.
    scales: { x: { time: true, range: (_u, min, max) => [min - 43_200, max + 43_200] }, y: { range: (_u, min, max) => [Math.min(0, min), Math.max(1, max)] } },
    series: [
      { label: 'Day', value: '{MMM} {D}, {YYYY}' },
      {
        label: 'Total',
        stroke: colors.bar,
        fill: colors.bar,
        paths: uPlot.paths.bars!({ size: [0.7, 40] }),
        points: { show: false },
      },
    ],
    axes: [{ ...axis }, { ...axis, size: 50 }],
    hooks: { setCursor: [(u) => onPoint(u.cursor.idx ?? null)] },
  };
  return new uPlot(options, [x, y], host);
}
