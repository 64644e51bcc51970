import { describe, expect, it } from "vitest";
import { buildTimeline, stageOf } from "./incidentTimeline";

const incident = {
  id: 7,
  monitor_id: "m1",
  monitor_name: "Shop",
  reason: "HTTP 503",
  started_at: "2026-03-01T10:00:00Z",
  acknowledged_at: "2026-03-01T10:05:00Z",
  acknowledged_by: "",
  resolved_at: "2026-03-01T11:00:00Z",
};
const upd = (id: number, created_at: string, status = "update") => ({
  id,
  status,
  public: true,
  author_name: "Ann",
  author_email: "ann@example.com",
  created_at,
  message: `u${id}`,
});

const describeEntry = (e: ReturnType<typeof buildTimeline>[number]) =>
  e.kind === "event" ? `${e.tone}:${e.text}` : `update:${e.update.message}`;

describe("timeline", () => {
  it("holds the three events and all updates, newest first", () => {
    const entries = buildTimeline(incident, [
      upd(1, "2026-03-01T10:10:00Z"),
      upd(2, "2026-03-01T10:50:00Z"),
      upd(3, "2026-03-01T11:02:00Z"),
    ]);
    expect(entries.map(describeEntry)).toEqual([
      "update:u3",
      "up:Shop recovered",
      "update:u2",
      "update:u1",
      "ack:Acknowledged by a former member",
      "down:Shop went down: HTTP 503",
    ]);
  });

  it("keeps events before updates, and updates in the service's order, at equal times", () => {
    const open = { ...incident, acknowledged_at: null, resolved_at: null };
    const entries = buildTimeline(open, [upd(1, open.started_at), upd(2, open.started_at)]);
    expect(entries.map(describeEntry)).toEqual(["down:Shop went down: HTTP 503", "update:u1", "update:u2"]);
  });

  it("names the acknowledging member when known", () => {
    const entries = buildTimeline({ ...incident, acknowledged_by: "Bo", resolved_at: null }, []);
    expect(entries.map(describeEntry)).toEqual(["ack:Acknowledged by Bo", "down:Shop went down: HTTP 503"]);
  });
});

describe("stages", () => {
  it.each([
    ["investigating", "Investigating"],
    ["resolved", "Resolved"],
    ["postmortem", "Update"],
    [undefined, "Update"],
  ])("%s shows as %s", (value, label) => expect(stageOf(value).label).toBe(label));
});
