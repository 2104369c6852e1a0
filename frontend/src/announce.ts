// The app's polite live region: results of actions are read out by screen readers and shown
// in the status bar.
import { signalLike } from './store';

export const status = signalLike<{ text: string; tone: 'info' | 'error'; id: number }>({
  text: '',
  tone: 'info',
  id: 0,
});

let next = 1;
export function announce(text: string, tone: 'info' | 'error' = 'info'): void {
  status.set({ text, tone, id: next++ });
}
