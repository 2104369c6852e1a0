// The signed-in account's time zone, which dates on the counter page follow. It is remembered
// per user in localStorage, so that a reload draws the right days at once, and read from the
// service once per page load (and after every change made here).
import type { Api } from './api';
import { loadPreference, loadSession, savePreference } from './session';
import { signalLike } from './store';

export interface KnownZone {
  userId: number;
  zone: string;
  // Bumped when the zone is changed from this tab, so that totals counted by the old zone are
  // read again.
  changes: number;
}

export const accountZone = signalLike<KnownZone | null>(null);

const preferenceKey = (userId: number) => `zone.${userId}`;

let pending: { userId: number; promise: Promise<string> } | null = null;

function known(userId: number, zone: string, changed: boolean): void {
  const current = accountZone.get();
  const changes = current && current.userId === userId ? current.changes : 0;
  savePreference(preferenceKey(userId), zone);
  if (current && current.userId === userId && current.zone === zone && !changed) return;
  accountZone.set({ userId, zone, changes: changed ? changes + 1 : changes });
}

// The zone remembered for the user, taken at once (without asking the service), so that the
// first drawing of a page after a reload has it.
export function rememberedAccountZone(userId: number): void {
  if (accountZone.get()?.userId === userId) return;
  const remembered = loadPreference(preferenceKey(userId));
  accountZone.set(remembered ? { userId, zone: remembered, changes: 0 } : null);
}

// Starts a session's zone: the remembered one at once, then the service's.
export function startAccountZone(api: Api, userId: number): void {
  rememberedAccountZone(userId);
  if (pending && pending.userId !== userId) pending = null;
  loadAccountZone(api).catch(() => {});
}

export function endAccountZone(): void {
  accountZone.set(null);
  pending = null;
}

// The account's zone as the service has it; one request at a time serves every caller.
export function loadAccountZone(api: Api): Promise<string> {
  const userId = loadSession()?.user.id;
  if (userId === undefined) return Promise.reject(new Error('Not signed in.'));
  if (pending && pending.userId === userId) return pending.promise;
  const promise = api.settings().then((settings) => {
    if (loadSession()?.user.id === userId) known(userId, settings.time_zone, false);
    return settings.time_zone;
  });
  const request = { userId, promise };
  pending = request;
  // A failed request is not kept, so that the next caller tries again.
  promise.catch(() => {
    if (pending === request) pending = null;
  });
  return promise;
}

// Sets the account's zone at the service; the service's answer is what is kept.
export async function changeAccountZone(api: Api, zone: string): Promise<string> {
  const userId = loadSession()?.user.id;
  const saved = await api.saveSettings({ time_zone: zone });
  if (userId !== undefined && loadSession()?.user.id === userId) known(userId, saved.time_zone, true);
  return saved.time_zone;
}
