import type { Api } from './api';
import type { BoardAction } from './board';
import type { CounterWithStats } from './types';
import { loadSession } from './session';
import { rememberEntry } from './undo';
import { tapOutcomes, tapsFor, waitingTaps } from './taps';
import { useEffect, useState } from 'preact/hooks';

// Counts taps on the dashboard's board: each shows at once as pending, and settles when the
// service has stored it (the card then takes the service's own totals) or goes when it is given
// up. Taps kept from before (see taps.ts) show as pending too. Resolves to whether the tap was
// stored or kept, so that an amount field can be cleared.
export function useIncrement(api: Api, dispatch: (action: BoardAction) => void, pendingOps: () => number[]) {
  const [taps] = useState(() => tapsFor(api, loadSession()?.user.id ?? 0));

  useEffect(() => {
    const showWaiting = () => {
      const known = new Set(pendingOps());
      for (const tap of waitingTaps.get()) {
        if (!known.has(tap.op!)) dispatch({ type: 'sent', op: tap.op!, counterId: tap.counterId, amount: tap.amount });
      }
    };
    showWaiting();
    const stopWaiting = waitingTaps.subscribe(showWaiting);
    const stopOutcomes = tapOutcomes.subscribe((outcome) => {
      if (!outcome) return;
      if (outcome.kind === 'dropped') {
        dispatch({ type: 'failed', op: outcome.op });
        return;
      }
      dispatch({ type: 'settled', op: outcome.op });
      rememberEntry(outcome.entry);
      // The service's own totals, once no other increment of this counter is under way.
      api.freshCounter(outcome.counterId).then(
        (fresh) => dispatch({ type: 'refreshed', counter: fresh }),
        () => {},
      );
    });
    return () => {
      stopWaiting();
      stopOutcomes();
    };
  }, []);

  return async (counter: CounterWithStats, amount: number): Promise<boolean> => {
    const { op, settled } = taps.tap(counter, amount);
    dispatch({ type: 'sent', op, counterId: counter.id, amount });
    return (await settled) !== 'dropped';
  };
}
