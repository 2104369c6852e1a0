// The app's polite live region: results of actions are read out by screen readers and shown
// in the status bar.
import { signalLike } from './store';

export const status = signalLike<{ text: string; tone: 'info' | 'error'; id: number }>({
  text: '',
  tone: 'info',
  id: 0,
});

// Two announcements a moment apart (an action, then the page it leads to) are read as one, so
// that the second does not cut the first off.
const JOIN_MS = 1000;

let next = 1;
let lastAt = 0;
export function announce(text: string, tone: 'info' | 'error' = 'info'): void {
  const now = Date.now();
  const current = status.get();
  const join = now - lastAt < JOIN_MS && current.text && current.tone === tone && !current.text.endsWith(text);
  const joined = join && current.text.length + text.length < 240 ? `${current.text} ${text}` : text;
  lastAt = now;
  status.set({ text: joined, tone, id: next++ });
}
