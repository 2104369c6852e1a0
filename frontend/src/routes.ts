// The app's pages by path. Kept apart from the router's hooks so that the early script can tell
// which page is opening without loading the component library.
export type Route =
  | { page: 'dashboard' }
  | { page: 'login' }
  | { page: 'settings' }
  | { page: 'counter'; id: number }
  | { page: 'missing' };

export function parseRoute(path: string): Route {
  if (path === '/' || path === '') return { page: 'dashboard' };
  if (path === '/login') return { page: 'login' };
  if (path === '/settings') return { page: 'settings' };
  const counter = /^\/counters\/([1-9][0-9]{0,9})$/.exec(path);
  if (counter) return { page: 'counter', id: Number(counter[1]) };
  return { page: 'missing' };
}
