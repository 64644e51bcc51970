import { describe, expect, it } from "vitest";
import { regionChoices } from "./choices";
import {
  blankStep,
  buildRequestBody,
  initialState,
  numberOf,
  type EditedMonitor,
  type EditorPlan,
  type EditorState,
  type FormValues,
} from "./requestBody";

const free: EditorPlan = {
  min_interval_sec: 300,
  heartbeat_monitors: false,
  choose_region: false,
  slow_alerts: false,
  multi_step_checks: false,
};
const birch: EditorPlan = {
  min_interval_sec: 60,
  heartbeat_monitors: true,
  choose_region: true,
  slow_alerts: true,
  multi_step_checks: true,
};
const regions = regionChoices({ main: "primary", probes: ["us-east", "ap-south-1"] }, true);

function add(type: EditorState["type"], form: FormValues, patch: Partial<EditorState> = {}, plan = free) {
  const state = { ...initialState(null, plan), type, ...patch };
  return buildRequestBody(form, state, { plan, regionChoices: null });
}

describe("initialState", () => {
  it.each([
    ["free plan", free, 300],
    ["plan with 60 s checks", birch, 300],
    ["plan with 15 min checks", { ...free, min_interval_sec: 900 }, 900],
  ])("a new monitor on a %s starts at the right interval", (_name, plan, interval) => {
    const s = initialState(null, plan);
    expect(s).toMatchObject({
      type: "http",
      interval,
      heartbeatPeriod: 3600,
      grace: 300,
      regions: ["main"],
      slowOn: false,
    });
  });

  it("takes an edited monitor's values, reading empty regions as the main one", () => {
    const monitor: EditedMonitor = {
      id: "m1",
      type: "heartbeat",
      interval_sec: 86400,
      slow_alert_ms: 0,
      region: "",
      extra_regions: ["us-east"],
      config: { grace_sec: 0 },
    };
    expect(initialState(monitor, birch)).toMatchObject({
      type: "heartbeat",
      interval: 86400,
      heartbeatPeriod: 86400,
      grace: 0,
      slowOn: false,
      slowMs: "1000",
      regions: ["main", "us-east"],
    });
  });

  it("turns saved API steps into edited steps", () => {
    const s = initialState(
      {
        id: "a",
        type: "api",
        config: {
          method: "POST",
          steps: [
            { url: "https://x/y", headers: { A: "1" }, expected_status: 0 },
            {
              method: "PUT",
              url: "u",
              body: "{}",
              expected_status: 201,
              assertions: [{ path: "ok", op: "exists", value: "" }],
            },
          ],
        },
      },
      birch,
    );
    expect(s.method).toBe("POST");
    expect(s.steps).toEqual([
      { ...blankStep(), url: "https://x/y", headers: "A: 1" },
      {
        ...blankStep(),
        method: "PUT",
        url: "u",
        body: "{}",
        expectedStatus: "201",
        assertions: [{ path: "ok", op: "exists", value: "" }],
      },
    ]);
  });
});

describe("buildRequestBody by type", () => {
  it.each<[string, EditorState["type"], FormValues, Partial<EditorState>, Record<string, unknown>]>([
    [
      "website with headers",
      "http",
      { name: "Shop", url: " https://shop.example.com ", keyword: "Add to cart", headers: "X-Check: 1\nnot a header" },
      {},
      {
        name: "Shop",
        url: "https://shop.example.com",
        interval_sec: 300,
        keyword: "Add to cart",
        config: { headers: { "X-Check": "1" } },
        type: "http",
      },
    ],
    ["tcp without config", "tcp", { url: "db:5432" }, {}, { name: "", url: "db:5432", interval_sec: 300, type: "tcp" }],
    [
      "ping without config",
      "ping",
      { name: "Router", url: "203.0.113.10" },
      { interval: 900 },
      { name: "Router", url: "203.0.113.10", interval_sec: 900, type: "ping" },
    ],
    [
      "udp keeps its texts as typed",
      "udp",
      { url: "game:27015", udp_send: " 1b 00 ", udp_expect: "1c " },
      { udpHex: true },
      {
        name: "",
        url: "game:27015",
        interval_sec: 300,
        config: { udp_send: " 1b 00 ", udp_expect: "1c ", udp_hex: true },
        type: "udp",
      },
    ],
    [
      "dns trims expected lines and the resolver",
      "dns",
      { url: "example.com", expected: " 203.0.113.10 \n\n  \n203.0.113.11", resolver: " 1.1.1.1 " },
      { recordType: "AAAA" },
      {
        name: "",
        url: "example.com",
        interval_sec: 300,
        config: { record_type: "AAAA", expected: ["203.0.113.10", "203.0.113.11"], resolver: "1.1.1.1" },
        type: "dns",
      },
    ],
    [
      "heartbeat sends its period and grace, no url",
      "heartbeat",
      { name: "Nightly backup", url: "ignored" },
      { heartbeatPeriod: 86400, grace: 0, interval: 60 },
      { name: "Nightly backup", interval_sec: 86400, config: { grace_sec: 0 }, type: "heartbeat" },
    ],
    [
      "service watching two regions, degraded too",
      "service",
      { name: "" },
      { service: "aws", components: ["eu-west-1", "us-east-1"], alertOn: "degraded" },
      {
        name: "",
        interval_sec: 300,
        config: { service: "aws", components: ["eu-west-1", "us-east-1"], alert_on: "degraded" },
        type: "service",
      },
    ],
    [
      "service watched whole, outages only",
      "service",
      {},
      { service: "stripe" },
      { name: "", interval_sec: 300, config: { service: "stripe", components: [] }, type: "service" },
    ],
  ])("%s", (_name, type, form, patch, expected) => {
    expect(add(type, form, patch)).toEqual(expected);
  });
});

describe("API checks", () => {
  const assertions = [
    { path: "status", op: "equals", value: "ok" },
    { path: "   ", op: "equals", value: "dropped" },
    { path: " data.ready ", op: "exists", value: "kept" },
  ];

  it("sends kept assertions unchanged, including a value hidden by 'exists'", () => {
    const body = add(
      "api",
      { url: "https://api.example.com/health", expected_status: "", headers: "Authorization: Bearer t" },
      { assertions },
    );
    expect(body.config).toEqual({
      method: "GET",
      headers: { Authorization: "Bearer t" },
      body: "",
      expected_status: 0,
      assertions: [assertions[0], assertions[2]],
      extract: [],
      steps: [],
    });
  });

  it("sends no body for GET and HEAD, the typed one otherwise", () => {
    for (const [method, expected] of [
      ["GET", ""],
      ["HEAD", ""],
      ["POST", '{"ping": true}'],
      ["DELETE", '{"ping": true}'],
    ]) {
      const body = add("api", { url: "u", body: '{"ping": true}' }, { method });
      expect((body.config as Record<string, unknown>).body, method).toBe(expected);
    }
  });

  it("sends the first request's saved values only when there are further steps", () => {
    const extract = [
      { name: "token", path: "data.access_token" },
      { name: " ", path: "data.x" },
      { name: "id", path: "" },
    ];
    const without = add("api", { url: "u" }, { extract });
    expect((without.config as Record<string, unknown>).extract).toEqual([]);

    const step = {
      ...blankStep(),
      method: "HEAD",
      url: " https://api.example.com/me?account={{account}} ",
      headers: "Authorization: Bearer {{token}}",
      body: "typed but not sent",
      expectedStatus: "204",
      assertions: [{ path: "", op: "equals", value: "x" }],
      extract: [{ name: "last", path: "data.id" }],
    };
    const withStep = add("api", { url: "u", expected_status: "200" }, { extract, steps: [step] });
    expect(withStep.config).toMatchObject({
      expected_status: 200,
      extract: [extract[0]],
      steps: [
        {
          method: "HEAD",
          url: "https://api.example.com/me?account={{account}}",
          headers: { Authorization: "Bearer {{token}}" },
          body: "",
          expected_status: 204,
          assertions: [],
          extract: [{ name: "last", path: "data.id" }],
        },
      ],
    });
  });
});

describe("LLM checks", () => {
  const form: FormValues = {
    name: "",
    llm_model: " gpt-5-mini ",
    llm_base_url: "https://llm.example.com/v1",
    llm_api_key: "  ",
    llm_prompt: "Reply with the single word OK.",
    llm_expect: "OK",
    llm_max_tokens: "64",
    llm_max_latency: "",
    headers: "OpenAI-Project: proj_…",
  };

  it("leaves out the url and the base URL of a known provider, and keeps an empty key", () => {
    expect(add("llm", form)).toEqual({
      name: "",
      interval_sec: 300,
      config: {
        llm_provider: "openai",
        llm_model: "gpt-5-mini",
        llm_api_key: "",
        llm_prompt: "Reply with the single word OK.",
        llm_expect: "OK",
        llm_max_tokens: 64,
        llm_max_latency_ms: 0,
        headers: { "OpenAI-Project": "proj_…" },
      },
      type: "llm",
    });
  });

  it.each([
    ["", 0],
    ["2.5", 2500],
    ["0.3", 300],
    ["30", 30000],
    ["-1", 0],
  ])("'Down if slower than' %j sends %d ms", (typed, ms) => {
    const config = add("llm", { ...form, llm_max_latency: typed }).config as Record<string, unknown>;
    expect(config.llm_max_latency_ms).toBe(ms);
  });

  it("sends the base URL for a custom provider, and 0 tokens when unreadable", () => {
    const config = add("llm", { ...form, llm_max_tokens: "" }, { llmProvider: "custom" }).config as Record<
      string,
      unknown
    >;
    expect(config).toMatchObject({
      llm_provider: "custom",
      llm_base_url: "https://llm.example.com/v1",
      llm_max_tokens: 0,
    });
  });
});

describe("slow warning and regions", () => {
  it.each<[string, EditorPlan, Partial<EditorState>, EditedMonitor | null, Record<string, unknown>]>([
    [
      "plan with slow alerts, threshold typed 2500",
      birch,
      { slowOn: true, slowMs: "2500", slowWindow: 900 },
      null,
      { slow_alert_ms: 2500, slow_window_sec: 900 },
    ],
    [
      "warning off sends 0 and the window",
      birch,
      { slowOn: false, slowMs: "2500", slowWindow: 300 },
      null,
      { slow_alert_ms: 0, slow_window_sec: 300 },
    ],
    // A window that the interval now marks as too short is still the one kept and sent.
    [
      "window kept though too short",
      birch,
      { slowOn: true, slowMs: "800", slowWindow: 300, interval: 1800 },
      null,
      { slow_alert_ms: 800, slow_window_sec: 300 },
    ],
    [
      "plan without slow alerts, edited monitor that has one",
      free,
      { slowOn: false },
      { id: "m", type: "http", slow_alert_ms: 900 },
      { slow_alert_ms: 0, slow_window_sec: 900 },
    ],
  ])("%s", (_name, plan, patch, monitor, expected) => {
    const state = { ...initialState(monitor, plan), type: "http" as const, ...patch };
    const body = buildRequestBody({ url: "https://x" }, state, { plan, monitor, regionChoices: null });
    expect(body).toMatchObject(expected);
  });

  it("sends nothing about slowness without the plan feature, or for heartbeats and services", () => {
    expect(add("http", { url: "u" })).not.toHaveProperty("slow_alert_ms");
    expect(add("heartbeat", {}, {}, birch)).not.toHaveProperty("slow_alert_ms");
    expect(add("service", {}, {}, birch)).not.toHaveProperty("slow_window_sec");
  });

  it("sends regions with the main region as the empty text, first one as region", () => {
    const state = { ...initialState(null, birch), regions: ["main", "ap-south-1"] };
    const body = buildRequestBody({ url: "u" }, state, { plan: birch, regionChoices: regions });
    expect(body).toMatchObject({ regions: ["", "ap-south-1"], region: "" });
    const probeFirst = buildRequestBody(
      { url: "u" },
      { ...state, regions: ["us-east"] },
      { plan: birch, regionChoices: regions },
    );
    expect(probeFirst).toMatchObject({ regions: ["us-east"], region: "us-east" });
  });

  it.each(["heartbeat", "service"] as const)("sends no regions for %s", (type) => {
    const state = { ...initialState(null, birch), type, regions: ["main", "us-east"] };
    expect(buildRequestBody({}, state, { plan: birch, regionChoices: regions })).not.toHaveProperty("regions");
  });

  it("sends no regions when they could not be read", () => {
    expect(add("http", { url: "u" }, { regions: ["main", "us-east"] }, birch)).not.toHaveProperty("region");
  });
});

describe("editing", () => {
  it("sends the tcp address without its scheme and leaves out the type", () => {
    const monitor: EditedMonitor = {
      id: "m7",
      type: "tcp",
      name: "DB",
      url: "tcp://db:5432",
      interval_sec: 60,
      region: "",
    };
    const state = initialState(monitor, birch);
    // The address field starts with the monitor's target, i.e. without "tcp://".
    const body = buildRequestBody({ name: "DB", url: "db:5432" }, state, {
      plan: birch,
      monitor,
      regionChoices: regions,
    });
    expect(body).toEqual({
      name: "DB",
      url: "db:5432",
      interval_sec: 60,
      slow_alert_ms: 0,
      slow_window_sec: 900,
      regions: [""],
      region: "",
    });
  });
});

describe("numberOf", () => {
  it.each([
    ["", 0],
    ["  ", 0],
    ["12", 12],
    [" 2.5 ", 2.5],
    ["abc", 0],
    [undefined, 0],
  ])("%j reads %d", (text, n) => {
    expect(numberOf(text)).toBe(n);
  });
});
