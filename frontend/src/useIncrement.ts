import { ApiError, type Api } from './api';
import type { BoardAction } from './board';
import type { CounterWithStats } from './types';
import { announce } from './announce';
import { rememberEntry } from './undo';
import { signed } from './format';

let nextOp = 1;

// Sends one increment optimistically: the board counts it at once, then settles it on the
// service's answer or takes it back with a message. Resolves to whether it was stored.
export function useIncrement(api: Api, dispatch: (action: BoardAction) => void) {
  return async (counter: CounterWithStats, amount: number): Promise<boolean> => {
    const op = nextOp++;
    dispatch({ type: 'sent', op, counterId: counter.id, amount });
    try {
      const entry = await api.increment(counter.id, amount);
      dispatch({ type: 'settled', op });
      rememberEntry(entry);
      announce(`${signed(amount)} on ${counter.name}.`);
      // The service's own totals, once no other increment of this counter is under way.
      api.counter(counter.id).then(
        (fresh) => dispatch({ type: 'refreshed', counter: fresh }),
        () => {},
      );
      return true;
    } catch (e) {
      dispatch({ type: 'failed', op });
      if (!(e instanceof ApiError && e.kind === 'unauthorized')) {
        announce(`${signed(amount)} on ${counter.name} was not saved: ${e instanceof Error ? e.message : e}`, 'error');
      }
      return false;
    }
  };
}
