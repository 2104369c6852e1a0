// The signed-in session, kept in localStorage so that it survives reloads and is shared by every
// tab; a change made in one tab reaches the others through the storage event.
import type { Session } from './api';

const KEY = 'quorrel.session';

export function loadSession(): Session | null {
  try {
    const raw = localStorage.getItem(KEY);
    if (!raw) return null;
    const parsed = JSON.parse(raw) as Session;
    return typeof parsed?.token === 'string' && parsed.user ? parsed : null;
  } catch {
    return null;
  }
}

export function saveSession(session: Session | null): void {
  try {
    if (session) localStorage.setItem(KEY, JSON.stringify(session));
    else localStorage.removeItem(KEY);
  } catch {
    // storage refused (private mode, quota): the session lasts for this page only
  }
}

// Why the session ended, kept beside it so that the other tabs can say the same.
export type SessionEnd = 'logged-out' | 'refused' | 'deleted';
const END_KEY = 'quorrel.sessionEnd';

export function endSession(reason: SessionEnd): void {
  try {
    localStorage.setItem(END_KEY, reason);
  } catch {
    // not shared; this tab still knows
  }
  saveSession(null);
}

export function sessionEnd(): SessionEnd | null {
  try {
    const reason = localStorage.getItem(END_KEY);
    return reason === 'logged-out' || reason === 'refused' || reason === 'deleted' ? reason : null;
  } catch {
    return null;
  }
}

export function onSessionChange(listener: (session: Session | null) => void): () => void {
  const handler = (event: StorageEvent) => {
    if (event.key === KEY || event.key === null) listener(loadSession());
  };
  window.addEventListener('storage', handler);
  return () => window.removeEventListener('storage', handler);
}

export function loadPreference(key: string): string | null {
  try {
    return localStorage.getItem('quorrel.' + key);
  } catch {
    return null;
  }
}

export function savePreference(key: string, value: string): void {
  try {
    localStorage.setItem('quorrel.' + key, value);
  } catch {
    // not remembered; the choice still holds for this page
  }
}
