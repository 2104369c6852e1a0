// A <dialog> shown as a modal as soon as it is drawn; its component closes it with
// ref.current.close(), which fires its close event.
import { useEffect, useRef } from 'preact/hooks';

export function useModal() {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
  }, []);
  return ref;
}
