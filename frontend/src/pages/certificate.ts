const DAY_MS = 86_400_000;

/** Whole days until the certificate expires; negative once expired. */
export function certificateDays(expiresAt: string, now: number = Date.now()): number | null {
  const t = Date.parse(expiresAt);
  if (Number.isNaN(t)) return null;
  return Math.floor((t - now) / DAY_MS);
}

export function certificateTile(expiresAt: string, now: number = Date.now()) {
  const days = certificateDays(expiresAt, now);
  if (days === null) return { value: "–", warn: false };
  return { value: days < 0 ? "Expired" : `${days} days`, warn: days <= 14 };
}
