import { render } from 'preact';
import { App } from './App';
import { pendingEarlyList } from './earlyList';
import './styles.css';

// The first drawing waits a moment for the dashboard's early list (see early.ts), so that it
// shows the cards at once instead of a loading line that the list replaces an instant later.
// On a slow connection the wait is cut short and the loading line shows.
const FIRST_LIST_WAIT_MS = 100;

let drawn = false;
const draw = () => {
  if (drawn) return;
  drawn = true;
  render(<App />, document.getElementById('app')!);
  keepForOffline();
};

// The service worker (sw.ts) of a built page, installed once the page is drawn so that it does
// not compete with the first requests.
function keepForOffline() {
  if (!import.meta.env.PROD || !('serviceWorker' in navigator)) return;
  setTimeout(() => {
    navigator.serviceWorker.register('/sw.js').catch(() => {
      // not kept for offline use; the page works as before
    });
  }, 1000);
}

const pending = pendingEarlyList();
if (pending) {
  void pending.then(draw);
  setTimeout(draw, FIRST_LIST_WAIT_MS);
} else {
  draw();
}
