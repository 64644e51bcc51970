import { CopyField } from "./CopyField";
import { formatInterval, type Monitor } from "../lib";
import { Section } from "../ui";

export function PingUrlSection({ monitor }: { monitor: Monitor }) {
  const url = monitor.ping_url ?? "";
  const grace = Number(monitor.config?.grace_sec ?? 0);
  const examples = [
    { caption: "At the end of a script", code: `curl -fsS -m 10 --retry 3 ${url}` },
    {
      caption: "Crontab: run a backup daily at 2:00 and ping only if it succeeds",
      code: `0 2 * * * /opt/backup.sh && curl -fsS -m 10 ${url}`,
    },
    { caption: "Report a failure explicitly", code: `curl -fsS -m 10 ${url}/fail` },
  ];
  return (
    <Section title="Ping URL">
      <p className="text-sm text-muted-foreground">
        Call this URL each time your job finishes successfully (GET, POST or HEAD). If no call arrives within{" "}
        {formatInterval(monitor.interval_sec)}
        {grace > 0 ? ` plus ${formatInterval(grace)} grace` : ""}, the monitor goes down and alerts are sent. Keep it
        secret: anyone with the URL can ping it.
      </p>
      <div className="mt-3">
        <CopyField value={url} label="Ping URL" />
      </div>
      <div className="mt-4 space-y-3">
        {examples.map((ex) => (
          <div key={ex.caption}>
            <div className="mb-1 text-xs text-muted-foreground">{ex.caption}</div>
            <CopyField value={ex.code} label={ex.caption} />
          </div>
        ))}
      </div>
    </Section>
  );
}
