import { formatWhen } from "../lib";
import { stageOf, type TimelineEntry, type Tone } from "./incidentTimeline";

const DOT: Record<Tone, string> = {
  down: "bg-status-down",
  up: "bg-status-up",
  ack: "bg-muted-foreground",
};

export function StagePill({ status }: { status: string }) {
  const stage = stageOf(status);
  return (
    <span
      className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap ${stage.pill}`}
    >
      {stage.label}
    </span>
  );
}

export function Timeline({ entries }: { entries: TimelineEntry[] }) {
  return (
    <ol className="relative ml-1 space-y-5 border-l border-border pl-5">
      {entries.map((e, i) => (
        <li key={i} className="relative">
          <span
            aria-hidden
            className={`absolute top-1.5 -left-[26px] size-2.5 rounded-full ring-4 ring-card ${
              e.kind === "event" ? DOT[e.tone] : "bg-foreground"
            }`}
          />
          {e.kind === "event" ? (
            <>
              <div className="text-sm break-words">{e.text}</div>
              <div className="text-xs text-muted-foreground">{formatWhen(e.time)}</div>
            </>
          ) : (
            <>
              <div className="flex flex-wrap items-center gap-2">
                <StagePill status={e.update.status} />
                {!e.update.public && (
                  <span className="rounded-full border border-border px-2 py-0.5 text-xs font-medium text-muted-foreground">
                    Internal
                  </span>
                )}
                <span className="text-xs text-muted-foreground">
                  {e.update.author_name || e.update.author_email} · {formatWhen(e.update.created_at)}
                </span>
              </div>
              <p className="mt-1 text-sm break-words whitespace-pre-wrap select-text">{e.update.message}</p>
            </>
          )}
        </li>
      ))}
    </ol>
  );
}
