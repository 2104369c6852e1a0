// Values that components can follow (signal.ts), and the hook that follows one.
import { useEffect, useState } from 'preact/hooks';
import { signalLike, type SignalLike } from './signal';

export { signalLike, type SignalLike };

export function useSignal<T>(signal: SignalLike<T>): T {
  const [value, setValue] = useState(signal.get());
  useEffect(() => {
    const stop = signal.subscribe(setValue);
    // A change made between the first drawing and this subscription.
    setValue(signal.get());
    return stop;
  }, [signal]);
  return value;
}

// Bumped each time the same user logs in again after a session ended in the middle of use, so
// that the pages kept on screen read their data again.
export const sessionRenewals = signalLike(0);
