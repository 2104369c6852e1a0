// A value that components can follow: set() notifies every subscriber.
import { useEffect, useState } from 'preact/hooks';

export interface SignalLike<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function signalLike<T>(initial: T): SignalLike<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next) {
      value = next;
      listeners.forEach((l) => l(value));
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useSignal<T>(signal: SignalLike<T>): T {
  const [value, setValue] = useState(signal.get());
  useEffect(() => signal.subscribe(setValue), [signal]);
  return value;
}
