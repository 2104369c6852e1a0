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
};

const pending = pendingEarlyList();
if (pending) {
  void pending.then(draw);
  setTimeout(draw, FIRST_LIST_WAIT_MS);
} else {
  draw();
}
