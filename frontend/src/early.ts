// The page's first script, built on its own and run before the app's module: when the
// page opens on the dashboard with a session, it sends the list request at once, so that the
// answer travels while the app's larger script is still being fetched, compiled and run.
import { requestEarlyList } from './earlyList';
import { parseRoute } from './routes';
import { isExpired, loadSession } from './session';

const session = loadSession();
if (session && !isExpired(session.token) && parseRoute(location.pathname).page === 'dashboard') requestEarlyList(session.token);
