// A component whose code is fetched the first time it is drawn, so that the page's first
// script carries only what the dashboard needs. Until the code is in, a loading line stands in
// its place; if it cannot be fetched, a message says so (a later drawing tries again).
import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): FunctionComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  return function Lazy(props: P) {
    const [, setLoaded] = useState(loaded);
    const [failed, setFailed] = useState(false);
    useEffect(() => {
      if (loaded) return;
      pending ??= load();
      pending.then(
        (component) => {
          loaded = component;
          setLoaded(() => component);
        },
        () => {
          pending = null;
          setFailed(true);
        },
      );
    }, []);
    if (loaded) {
      const Loaded = loaded;
      return <Loaded {...props} />;
    }
    return failed ? (
      <p class="problem" role="alert">
        This part of the page could not be loaded. Check your connection and reload the page.
      </p>
    ) : (
      <p class="loading" aria-busy="true">
        Loading…
      </p>
    );
  };
}
