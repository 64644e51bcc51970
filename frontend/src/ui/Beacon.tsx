import { cn } from "../lib";

/** The logo: a breathing halo and a glowing dot (still under reduced motion). */
export function Beacon({ size = 24, className, title }: { size?: number; className?: string; title?: string }) {
  return (
    <svg
      viewBox="0 0 32 32"
      width={size}
      height={size}
      className={cn("shrink-0 overflow-visible", className)}
      role={title ? "img" : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
    >
      <circle className="beacon-halo" cx="16" cy="16" r="16" fill="var(--brand)" />
      <circle className="beacon-dot" cx="16" cy="16" r="9" fill="var(--brand)" />
      <circle cx="13.2" cy="13.2" r="2.6" fill="#fff" opacity="0.55" />
    </svg>
  );
}
