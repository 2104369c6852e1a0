// A <dialog> shown as a modal as soon as it is drawn, with focus on its control marked autofocus
// where it has one; its component closes it with ref.current.close(), which fires its close event.
import { useLayoutEffect, useRef } from 'preact/hooks';

export function useModal() {
  const ref = useRef<HTMLDialogElement>(null);
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
    dialog?.querySelector<HTMLElement>('[autofocus]')?.focus();
  }, []);
  return ref;
}
