import { useRef, useState, type FormEvent } from "react";
import { Check } from "lucide-react";
import { serviceRequest } from "../lib";
import { Button, Field, Section, Toggle, focusIsLost, useAction } from "../ui";
import { STAGES, stageOf } from "./incidentTimeline";

export interface PostUpdateFormProps {
  incidentId: number;
  resolved: boolean;
  onPosted: () => unknown;
}

type Outcome = { ok: boolean; text: string } | null;

export function PostUpdateForm({ incidentId, resolved, onPosted }: PostUpdateFormProps) {
  const [stage, setStage] = useState(() => (resolved ? "resolved" : "investigating"));
  const [message, setMessage] = useState("");
  const [isPublic, setPublic] = useState(true);
  const post = useAction();
  const busy = post.busy !== null;
  const [posted, setPosted] = useState<string | null>(null);
  const outcome: Outcome = posted ? { ok: true, text: posted } : post.error ? { ok: false, text: post.error } : null;
  const form = useRef<HTMLFormElement>(null);
  const messageBox = useRef<HTMLTextAreaElement>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !message.trim()) return;
    setPosted(null);
    const ok = await post.run(true, () =>
      serviceRequest(`/incidents/${incidentId}/updates`, {
        method: "POST",
        body: { status: stage, message, public: isPublic },
      }),
    );
    if (!ok) return;
    setMessage("");
    setPosted(
      isPublic
        ? "Posted, sent to your alert channels and shown on status pages."
        : "Internal update posted and sent to your alert channels.",
    );
    // The emptied message disables "Post update": the next update starts in the message box.
    if (focusIsLost(form.current)) messageBox.current?.focus();
    void onPosted();
  };

  return (
    <Section title="Post an update">
      <form ref={form} onSubmit={(e) => void submit(e)} className="space-y-4">
        <fieldset className="@container">
          <legend className="mb-2 text-sm font-medium">Stage</legend>
          <div className="grid grid-cols-2 gap-2 @md:grid-cols-3">
            {STAGES.map((s) => {
              const on = s.value === stage;
              return (
                <button
                  key={s.value}
                  type="button"
                  title={s.hint}
                  aria-pressed={on}
                  onClick={() => setStage(s.value)}
                  className={`flex h-8 items-center justify-center gap-1.5 rounded-lg border px-2 text-sm ${
                    on ? "border-foreground bg-muted font-medium" : "border-border hover:bg-muted/50"
                  }`}
                >
                  {on && <Check aria-hidden className="size-3.5 shrink-0" />}
                  <span className="truncate">{s.label}</span>
                </button>
              );
            })}
          </div>
          <p className="mt-2 text-xs text-muted-foreground">{stageOf(stage).hint}.</p>
        </fieldset>
        <Field label="What's happening?" id="update-message">
          <textarea
            ref={messageBox}
            id="update-message"
            aria-describedby={outcome && !outcome.ok ? "update-outcome" : undefined}
            rows={5}
            maxLength={2000}
            required
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            placeholder="e.g. Checkout is failing for some customers. We're looking into it."
            className="w-full min-w-0 rounded-lg border border-input bg-transparent px-2.5 py-2 font-sans text-sm outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring"
          />
        </Field>
        <div className="rounded-lg border border-border p-3">
          <Toggle
            label="Show on status pages"
            description={
              isPublic
                ? "Customers see this on any status page that includes this monitor."
                : "Internal note: only your team sees it."
            }
            checked={isPublic}
            onChange={setPublic}
          />
        </div>
        {outcome && (
          <p
            id="update-outcome"
            role="status"
            className={`text-sm ${outcome.ok ? "text-status-up-foreground" : "text-destructive"}`}
          >
            {outcome.text}
          </p>
        )}
        <div className="flex flex-wrap items-center justify-between gap-3">
          <span className="text-xs text-muted-foreground">Also sent to this workspace's alert channels.</span>
          <Button type="submit" disabled={busy || !message.trim()}>
            {busy ? "Posting…" : "Post update"}
          </Button>
        </div>
      </form>
    </Section>
  );
}
