// Where focus goes when the page changes. A navigation (a link, Back, signing in or out) asks for
// an arrival; the page that is then drawn moves focus to its heading once it is there and says
// in a few words where the user is, so that keyboard and screen-reader users are not left on
// the body of a page that has gone.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { announce } from './announce';

export type Arrival = 'push' | 'pop' | 'session';

let wanted: Arrival | null = null;

export function wantArrival(kind: Arrival): void {
  wanted = kind;
}

// The arrival asked for, once: the first page to take it moves focus.
export function takeArrival(): Arrival | null {
  const kind = wanted;
  wanted = null;
  return kind;
}

// Focus without scrolling where the page keeps its own place; the element must be focusable
// (a control, or tabIndex -1).
export function focusElement(element: Element | null | undefined, preventScroll = false): boolean {
  if (!(element instanceof HTMLElement)) return false;
  element.focus({ preventScroll });
  return document.activeElement === element;
}

// A heading that takes focus when its page arrives, once `ready` (the page's content is drawn).
export function useArrival<T extends HTMLElement>(announcement: string, ready = true): RefObject<T> {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!ready || !ref.current || wanted === null) return;
    takeArrival();
    focusElement(ref.current);
    announce(announcement);
  }, [ready]);
  return ref;
}
