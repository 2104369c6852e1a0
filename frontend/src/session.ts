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

// When the session's token stops being accepted, read from the token itself (its "exp" claim,
// seconds since 1970); null when the token carries none or cannot be read. The page never trusts
// the token for anything else: the service checks it on every request.
export function tokenExpiry(token: string): Date | null {
  try {
    const part = token.split('.')[1] ?? '';
    const json = atob(part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '='));
    const exp = (JSON.parse(json) as { exp?: unknown }).exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? new Date(exp * 1000) : null;
  } catch {
    return null;
  }
}

// Why a session ended, in words: its token expired (and when), or the service no longer takes it.
export function endedText(token: string, now = new Date()): string {
  const expiry = tokenExpiry(token);
  if (expiry && expiry.getTime() <= now.getTime()) {
    const when = expiry.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
    return `Your session expired on ${when}. Log in again to carry on.`;
  }
  return 'Your session is no longer accepted (you may have been logged out elsewhere). Log in again to carry on.';
}

export function isExpired(token: string, now = new Date()): boolean {
  const expiry = tokenExpiry(token);
  return expiry !== null && expiry.getTime() <= now.getTime();
}
