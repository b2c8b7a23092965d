// The product mark: two overlapping documents, the front one ticked.
export function Mark({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 48 48" className={className} aria-hidden="true">
      <rect x="6" y="4" width="24" height="30" rx="4" fill="#7fb6e6" />
      <rect x="16" y="12" width="26" height="32" rx="4" fill="#ffffff" />
      <path
        d="M22 28l5 5 9-10"
        fill="none"
        stroke="#0a8f5b"
        strokeWidth="4"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
