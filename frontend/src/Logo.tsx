// The app's mark (the same drawing as favicon.svg), drawn in the page itself: as an image it
// would be fetched and decoded as a document of its own before the first paint.
export function Logo() {
  return (
    <svg viewBox="0 0 64 64" width="24" height="24" aria-hidden="true" focusable="false">
      <rect width="64" height="64" rx="14" fill="#2451b7" />
      <path d="M16 44V20M26 44V26M36 44V14M46 44V32" stroke="#fff" stroke-width="6" stroke-linecap="round" />
    </svg>
  );
}
