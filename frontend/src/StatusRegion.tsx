import { useEffect, useState } from 'preact/hooks';
import { status } from './announce';
import { useSignal } from './store';

// The live region that reads out results; it stays in the page at all times so that screen
// readers follow it, and its text fades from view after a while.
export function StatusRegion() {
  const current = useSignal(status);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    if (!current.text) return;
    setVisible(true);
    const timer = setTimeout(() => setVisible(false), current.tone === 'error' ? 10000 : 5000);
    return () => clearTimeout(timer);
  }, [current.id]);
  return (
    <div
      class={`status ${current.tone} ${visible ? 'shown' : ''}`}
      role="status"
      aria-live="polite"
      aria-atomic="true"
    >
      {visible ? current.text : ''}
    </div>
  );
}
