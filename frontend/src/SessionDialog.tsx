import { useEffect, useRef } from 'preact/hooks';
import type { Api, Session } from './api';
import { LoginForm } from './AuthPage';

interface Props {
  api: Api;
  username: string;
  message: string;
  onSignedIn: (session: Session) => void;
  onLogOut: () => void;
}

// Asks for the password again when a session ends in the middle of use. The page beneath stays as
// it was, with whatever was typed in it, and carries on once the same user is back. Escape does
// not close it: without a session nothing on the page would work, so the way out is to log out.
export function SessionDialog({ api, username, message, onSignedIn, onLogOut }: Props) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
    // The password field, since the user name is already there.
    dialog?.querySelector<HTMLInputElement>('#relogin-password')?.focus();
  }, []);
  return (
    <dialog
      ref={ref}
      class="dialog session-dialog"
      aria-labelledby="relogin-title"
      aria-describedby="relogin-message"
      onCancel={(e) => e.preventDefault()}
    >
      <p id="relogin-message" class="notice">
        {message} What you typed on the page is kept.
      </p>
      <LoginForm api={api} onSignedIn={onSignedIn} username={username} idPrefix="relogin" title="Log in again" />
      <div class="actions">
        <button type="button" class="quiet" onClick={onLogOut}>
          Log out instead
        </button>
      </div>
    </dialog>
  );
}
