import { useState } from 'preact/hooks';
import { messageOf, refusedSession, type Api } from './api';
import { accountZone, changeAccountZone } from './accountZone';
import { browserZone, declinedPair, offersSwitch, zoneLabel } from './zones';
import { loadPreference, savePreference } from './session';
import { announce } from './announce';
import { useSignal } from './store';

// A quiet line at the top of the page when the browser's zone is not the account's: switch, or
// keep the account's (remembered for this pair of zones). It never takes the focus.
export function ZoneOffer({ api, userId }: { api: Api; userId: number }) {
  const known = useSignal(accountZone);
  const key = `zoneOffer.${userId}`;
  const [declined, setDeclined] = useState(() => loadPreference(key));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const local = browserZone();
  if (!known || known.userId !== userId || !local || !offersSwitch(local, known.zone, declined)) return null;
  const account = known.zone;
  return (
    <div class="notice zone-offer">
      <p>
        This browser is on {zoneLabel(local)} time, and your account counts days in {zoneLabel(account)} time.
      </p>
      <div class="actions">
        <button
          type="button"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            setError('');
            try {
              const saved = await changeAccountZone(api, local);
              announce(`Your days are now counted in ${zoneLabel(saved)} time.`);
            } catch (e) {
              if (!refusedSession(e)) setError(messageOf(e));
            } finally {
              setBusy(false);
            }
          }}
        >
          {busy ? 'Switching…' : `Switch to ${zoneLabel(local)}`}
        </button>
        <button
          type="button"
          class="quiet"
          disabled={busy}
          onClick={() => {
            const pair = declinedPair(local, account);
            savePreference(key, pair);
            setDeclined(pair);
          }}
        >
          Keep {zoneLabel(account)}
        </button>
      </div>
      {error && (
        <p class="form-error" role="alert">
          Could not switch: {error}
        </p>
      )}
    </div>
  );
}
