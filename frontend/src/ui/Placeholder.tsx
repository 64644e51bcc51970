import { cn } from "../lib";

const corners = { lg: "rounded-lg", xl: "rounded-xl", full: "rounded-full" } as const;

/**
 * A loading placeholder: a rounded muted block that pulses (to 50% at mid-cycle,
 * 2 s a cycle). Give its size by classes; placeholders of whole cards use
 * rounded="xl".
 */
export function Placeholder({ className, rounded = "lg" }: { className?: string; rounded?: keyof typeof corners }) {
  return <div aria-hidden="true" className={cn("animate-pulse bg-muted", corners[rounded], className)} />;
}
