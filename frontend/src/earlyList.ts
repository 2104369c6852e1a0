// The dashboard's first list, asked for by the page's early script (early.ts) while the app
// itself is still loading, and handed over to the dashboard that opens first.
import { counterListPath, exchange, type Exchange } from './api';

export interface EarlyList {
  token: string;
  // The answer once it is in, so that the first drawing can already show the cards.
  reply: Exchange | null;
  settled: Promise<Exchange>;
}

declare global {
  interface Window {
    quorrelEarlyList?: EarlyList;
  }
}

export function requestEarlyList(token: string): void {
  const early: EarlyList = { token, reply: null, settled: exchange('GET', counterListPath(''), token) };
  early.settled.then((reply) => {
    early.reply = reply;
  });
  window.quorrelEarlyList = early;
}

// The early request while its answer is still to come.
export function pendingEarlyList(): Promise<Exchange> | null {
  const early = window.quorrelEarlyList;
  return early && !early.reply ? early.settled : null;
}

// The early request, once: only if it was made with the token the app now holds.
export function takeEarlyList(token: string | undefined): EarlyList | null {
  const early = window.quorrelEarlyList;
  delete window.quorrelEarlyList;
  return early && early.token === token ? early : null;
}
