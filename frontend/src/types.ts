// The records the service answers with, as docs/openapi.yaml describes them (src/openapi.ts is
// generated from it: `npm run types`; the build fails while it is out of date). A field the
// document adds, renames or drops reaches every use of these types.
import type { components } from './openapi';

type Schemas = components['schemas'];

export type User = Schemas['User'];
export type Counter = Schemas['Counter'];
export type CounterWithStats = Schemas['CounterWithStats'];
export type CounterEntry = Schemas['CounterEntry'];
export type DailyStat = Schemas['DailyStat'];
// A session: the token and the user that registration, log-in and a password change answer with.
export type Session = Schemas['AuthResponse'];
export type AccountSettings = Schemas['Settings'];

// The bodies the service takes.
export type RegisterRequest = Schemas['RegisterRequest'];
export type LoginRequest = Schemas['LoginRequest'];
export type ChangePasswordRequest = Schemas['ChangePasswordRequest'];
export type DeleteAccountRequest = Schemas['DeleteAccountRequest'];
export type SettingsRequest = Schemas['SettingsRequest'];
export type CounterRequest = Schemas['CounterRequest'];
export type EntryRequest = Schemas['EntryRequest'];
export type IncrementRequest = Schemas['IncrementRequest'];
export type ImportRequest = Schemas['ImportRequest'];
