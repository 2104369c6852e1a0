// Client-side routes on the History API. The service answers every unknown path with the app's
// page, so each of these URLs can be reloaded or opened directly. Each history entry keeps how
// far its page was scrolled, so that Back returns to the same place (see Dashboard).
import { useEffect, useState } from 'preact/hooks';
import { parseRoute, type Route } from './routes';
import { wantArrival } from './focus';

export type { Route };

const listeners = new Set<() => void>();

if (typeof history !== 'undefined' && 'scrollRestoration' in history) history.scrollRestoration = 'manual';

interface EntryState {
  scroll?: number;
}

// How far the current entry's page was scrolled when it was left, if it was.
export function savedScroll(): number | null {
  const state = history.state as EntryState | null;
  return typeof state?.scroll === 'number' ? state.scroll : null;
}

export function navigate(path: string, replace = false): void {
  if (path === location.pathname) return;
  if (replace) {
    history.replaceState(null, '', path);
  } else {
    history.replaceState({ ...(history.state as EntryState | null), scroll: window.scrollY }, '');
    history.pushState(null, '', path);
  }
  window.scrollTo(0, 0);
  wantArrival('push');
  listeners.forEach((l) => l());
}

export function useRoute(): Route {
  const [path, setPath] = useState(location.pathname);
  useEffect(() => {
    const update = () => setPath(location.pathname);
    const popped = () => {
      wantArrival('pop');
      update();
    };
    listeners.add(update);
    window.addEventListener('popstate', popped);
    return () => {
      listeners.delete(update);
      window.removeEventListener('popstate', popped);
    };
  }, []);
  return parseRoute(path);
}

// A click on an in-app link changes the route without reloading; modified clicks (new tab and
// the like) are left to the browser.
export function followLink(event: MouseEvent): void {
  if (event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  const anchor = event.currentTarget as HTMLAnchorElement;
  event.preventDefault();
  navigate(anchor.pathname);
}
