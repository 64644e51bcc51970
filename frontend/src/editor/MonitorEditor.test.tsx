import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Monitor, Plan } from "../lib";
import { MonitorEditor } from "./MonitorEditor";

interface Call {
  method: string;
  path: string;
  body: unknown;
}
type Answer = { status?: number; body?: unknown } | (() => Promise<{ status?: number; body?: unknown }>);

/** fetch answering from a table keyed "METHOD /path"; anything else is a 404. */
function serve(routes: Record<string, Answer>) {
  const calls: Call[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const method = init?.method ?? "GET";
      const path = String(input);
      calls.push({ method, path, body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined });
      const route = routes[`${method} ${path}`];
      const a = typeof route === "function" ? await route() : (route ?? { status: 404, body: { error: "Not found" } });
      const status = a.status ?? 200;
      return new Response(status === 204 ? null : JSON.stringify(a.body ?? {}), { status });
    }),
  );
  return calls;
}

afterEach(() => vi.unstubAllGlobals());

const free: Plan = {
  max_monitors: 5,
  min_interval_sec: 300,
  heartbeat_monitors: false,
  choose_region: false,
  slow_alerts: false,
  multi_step_checks: false,
};
const birch: Plan = {
  ...free,
  min_interval_sec: 60,
  heartbeat_monitors: true,
  choose_region: true,
  slow_alerts: true,
  multi_step_checks: true,
};

const REGIONS = { "GET /api/v1/regions": { body: { main: "primary", probes: ["us-east", "ap-south-1"] } } };
const CATALOG = {
  "GET /api/v1/public/services": {
    body: {
      services: [
        { id: "aws", name: "AWS", site: "health.aws.amazon.com", category: "cloud", pick: "regions" },
        { id: "stripe", name: "Stripe", site: "status.stripe.com", category: "payments", pick: "" },
        { id: "supabase", name: "Supabase", site: "status.supabase.com", category: "db", pick: "components" },
      ],
      categories: [{ id: "cloud", label: "Cloud" }],
    },
  },
  "GET /api/v1/services/aws/status": {
    body: {
      status: {
        components: [
          { id: "us-east-1", name: "N. Virginia", group: "US" },
          { id: "eu-west-1", name: "Ireland" },
        ],
      },
    },
  },
  "GET /api/v1/services/supabase/status": { body: { status: { components: [{ id: "db", name: "Database" }] } } },
};

function open(
  props: { plan?: Plan; monitor?: Monitor | null; onSaved?: (a: unknown) => void; onClose?: () => void } = {},
) {
  const onSaved = props.onSaved ?? vi.fn();
  const onClose = props.onClose ?? vi.fn();
  render(
    <MonitorEditor
      workspaceId="ws/1"
      plan={props.plan ?? birch}
      monitor={props.monitor}
      onClose={onClose}
      onSaved={onSaved}
    />,
  );
  return { onSaved, onClose };
}

const submitButton = () => screen.getByRole("button", { name: /Add monitor|Save changes|Watch service|Saving…/ });
const chooseType = (label: RegExp) =>
  fireEvent.click(within(screen.getByRole("radiogroup", { name: "Monitor type" })).getByRole("radio", { name: label }));

function monitor(over: Partial<Monitor>): Monitor {
  return {
    id: "m/7",
    name: "DB",
    type: "tcp",
    url: "tcp://db:5432",
    status: "up",
    paused: false,
    maintenance: false,
    interval_sec: 60,
    region: "",
    extra_regions: [],
    ...over,
  };
}

describe("adding", () => {
  it("posts a website monitor to the workspace and hands the answer on", async () => {
    const calls = serve({ ...REGIONS, "POST /api/v1/workspaces/ws%2F1/monitors": { body: { id: "new1" } } });
    const { onSaved } = open();
    expect(screen.getByRole("dialog", { name: "Add a monitor" })).toBeTruthy();
    const url = screen.getByLabelText("URL");
    expect(document.activeElement).toBe(url);
    fireEvent.change(url, { target: { value: "https://shop.example.com" } });
    fireEvent.change(screen.getByLabelText(/Name/), { target: { value: "Shop" } });
    await screen.findByRole("group", { name: "Check from" });
    fireEvent.click(submitButton());
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith({ id: "new1" }));
    const post = calls.find((c) => c.method === "POST")!;
    expect(post.body).toMatchObject({
      type: "http",
      name: "Shop",
      url: "https://shop.example.com",
      interval_sec: 300,
      regions: [""],
      region: "",
    });
    // Saving stays shown until the dashboard closes the dialog.
    expect(submitButton().textContent).toBe("Saving…");
  });

  it("marks the heartbeat type on a plan without it and refuses to submit it", () => {
    serve(REGIONS);
    open({ plan: free });
    const option = screen.getByRole("radio", { name: /Heartbeat/ }).closest("label")!;
    expect(option.textContent).toContain("BIRCH+");
    chooseType(/Heartbeat/);
    expect(screen.getByText("Heartbeat monitors are part of the Birch and Crest plans")).toBeTruthy();
    expect(screen.queryByLabelText(/Name/)).toBeNull();
    expect((submitButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps the typed name when the type changes, but not the address", () => {
    serve(REGIONS);
    open({ plan: free });
    fireEvent.change(screen.getByLabelText("URL"), { target: { value: "https://x" } });
    fireEvent.change(screen.getByLabelText(/Name/), { target: { value: "Kept" } });
    chooseType(/Heartbeat/);
    chooseType(/TCP port/);
    expect((screen.getByLabelText("Host and port") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText(/Name/) as HTMLInputElement).value).toBe("Kept");
  });

  it("shows a 402 with the upgrade link and lets the user try again", async () => {
    const calls = serve({
      ...REGIONS,
      "POST /api/v1/workspaces/ws%2F1/monitors": { status: 402, body: { error: "Your plan allows 5 monitors." } },
    });
    open({ plan: free });
    fireEvent.change(screen.getByLabelText("URL"), { target: { value: "https://x" } });
    fireEvent.click(submitButton());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Your plan allows 5 monitors. Upgrade on the website");
    expect((submitButton() as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(within(alert).getByRole("button", { name: "Upgrade on the website" }));
    await waitFor(() => expect(calls.some((c) => c.path === "/api/open")).toBe(true));
    expect(calls.find((c) => c.path === "/api/open")!.body).toEqual({ path: "/app/settings/billing" });
  });

  it("shows other failures without the upgrade link", async () => {
    serve({
      ...REGIONS,
      "POST /api/v1/workspaces/ws%2F1/monitors": { status: 400, body: { error: "That URL isn't valid." } },
    });
    open();
    fireEvent.change(screen.getByLabelText("URL"), { target: { value: "nope" } });
    fireEvent.click(submitButton());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("That URL isn't valid.");
  });

  it("offers no regions when they cannot be read, and sends none", async () => {
    const calls = serve({
      "GET /api/v1/regions": { status: 502, body: { error: "down" } },
      "POST /api/v1/workspaces/ws%2F1/monitors": { body: { id: "a" } },
    });
    const { onSaved } = open();
    fireEvent.change(screen.getByLabelText("URL"), { target: { value: "https://x" } });
    await waitFor(() => expect(calls.some((c) => c.path === "/api/v1/regions")).toBe(true));
    expect(screen.queryByRole("group", { name: "Check from" })).toBeNull();
    fireEvent.click(submitButton());
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(calls.find((c) => c.method === "POST")!.body).not.toHaveProperty("regions");
  });
});

describe("regions", () => {
  it("locks other regions on a plan without region choice and keeps the last one ticked", async () => {
    serve(REGIONS);
    open({ plan: free });
    const group = await screen.findByRole("group", { name: "Check from" });
    const main = within(group).getByRole("checkbox", { name: "Our main server" }) as HTMLInputElement;
    const probe = within(group).getByRole("checkbox", { name: "Virginia, US (Birch)" }) as HTMLInputElement;
    expect(probe.disabled).toBe(true);
    fireEvent.click(main);
    expect(main.checked).toBe(true);
  });

  it("ticks probes in choice order on a plan that has them", async () => {
    const calls = serve({ ...REGIONS, "POST /api/v1/workspaces/ws%2F1/monitors": { body: { id: "a" } } });
    open();
    const group = await screen.findByRole("group", { name: "Check from" });
    fireEvent.click(within(group).getByRole("checkbox", { name: "Mumbai, IN" }));
    fireEvent.click(within(group).getByRole("checkbox", { name: "Virginia, US" }));
    fireEvent.click(within(group).getByRole("checkbox", { name: "Our main server" }));
    expect(screen.getByText(/^Each selected region checks every interval/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("URL"), { target: { value: "https://x" } });
    fireEvent.click(submitButton());
    await waitFor(() => expect(calls.some((c) => c.method === "POST")).toBe(true));
    expect(calls.find((c) => c.method === "POST")!.body).toMatchObject({
      regions: ["us-east", "ap-south-1"],
      region: "us-east",
    });
  });
});

describe("editing", () => {
  it("shows a TCP address without its scheme and patches the monitor", async () => {
    const calls = serve({ ...REGIONS, "PATCH /api/v1/monitors/m%2F7": { body: { id: "m/7" } } });
    const { onSaved } = open({ monitor: monitor({}) });
    expect(screen.getByRole("dialog", { name: "Edit tcp port monitor" })).toBeTruthy();
    expect(screen.queryByRole("radiogroup", { name: "Monitor type" })).toBeNull();
    expect((screen.getByLabelText("Host and port") as HTMLInputElement).value).toBe("db:5432");
    await screen.findByRole("group", { name: "Check from" });
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith({ id: "m/7" }));
    const patch = calls.find((c) => c.method === "PATCH")!;
    expect(patch.body).toEqual({
      name: "DB",
      url: "db:5432",
      interval_sec: 60,
      slow_alert_ms: 0,
      slow_window_sec: 900,
      regions: [""],
      region: "",
    });
  });

  it("Cancel closes without a request", () => {
    const calls = serve(REGIONS);
    const { onClose } = open({ monitor: monitor({}) });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalled();
    expect(calls.filter((c) => c.method !== "GET")).toEqual([]);
  });
});

describe("third-party services", () => {
  it("searches by name and site, and blocks saving until a region is ticked", async () => {
    const calls = serve({ ...REGIONS, ...CATALOG, "POST /api/v1/workspaces/ws%2F1/monitors": { body: { id: "s1" } } });
    const { onSaved } = open();
    chooseType(/Third-party service/);
    const search = await screen.findByPlaceholderText("Search AWS, Stripe, Supabase…");
    const list = screen.getByRole("radiogroup", { name: "Service" });
    fireEvent.change(search, { target: { value: " STRIPE " } });
    expect(
      within(list)
        .getAllByRole("radio")
        .map((r) => r.closest("label")!.textContent),
    ).toEqual(["Stripepayments"]);
    fireEvent.change(search, { target: { value: "amazon" } });
    expect(within(list).getAllByRole("radio")).toHaveLength(1);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(within(list).getByText("No service matches.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Watch service" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(search, { target: { value: "" } });
    fireEvent.click(within(list).getByRole("radio", { name: /AWS/ }));
    expect(screen.getByText("Choose the regions you use.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Watch service" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(await screen.findByRole("checkbox", { name: "US · N. Virginia" }));
    expect(screen.queryByText("Choose the regions you use.")).toBeNull();

    fireEvent.change(screen.getByLabelText("Alert on"), { target: { value: "degraded" } });
    fireEvent.click(screen.getByRole("button", { name: "Watch service" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const post = calls.find((c) => c.method === "POST")!.body as Record<string, unknown>;
    expect(post).toEqual({
      name: "",
      interval_sec: 300,
      config: { service: "aws", components: ["us-east-1"], alert_on: "degraded" },
      type: "service",
    });
  });

  it("clears ticked parts when another provider is chosen, and a whole-service provider saves at once", async () => {
    serve({ ...REGIONS, ...CATALOG });
    open();
    chooseType(/Third-party service/);
    const list = await screen.findByRole("radiogroup", { name: "Service" });
    fireEvent.click(within(list).getByRole("radio", { name: /Supabase/ }));
    expect(screen.getByText("Components")).toBeTruthy();
    fireEvent.click(await screen.findByRole("checkbox", { name: "Database" }));
    fireEvent.click(within(list).getByRole("radio", { name: /AWS/ }));
    expect(screen.getByText("Choose the regions you use.")).toBeTruthy();
    fireEvent.click(within(list).getByRole("radio", { name: /Stripe/ }));
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect((screen.getByRole("button", { name: "Watch service" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the saved service id when the catalog does not know it", async () => {
    serve({ ...REGIONS, ...CATALOG });
    open({ monitor: monitor({ type: "service", url: "", config: { service: "gone-provider", components: [] } }) });
    expect(await screen.findByText("gone-provider")).toBeTruthy();
    expect(screen.queryByRole("radiogroup", { name: "Service" })).toBeNull();
  });
});

describe("API checks", () => {
  it("shows an assertion switched to 'exists' with an empty, disabled value", () => {
    serve(REGIONS);
    open({
      monitor: monitor({
        type: "api",
        url: "https://api.example.com",
        config: { assertions: [{ path: "status", op: "equals", value: "ok" }] },
      }),
    });
    const value = screen.getByLabelText("Assertion 1 value") as HTMLInputElement;
    expect(value.value).toBe("ok");
    fireEvent.change(screen.getByLabelText("Assertion 1 comparison"), { target: { value: "exists" } });
    expect(value.disabled).toBe(true);
    expect(value.value).toBe("");
  });

  it("stops offering assertions at 20 and steps at 5", () => {
    serve(REGIONS);
    const assertions = Array.from({ length: 19 }, (_, i) => ({ path: `a${i}`, op: "exists", value: "" }));
    const steps = Array.from({ length: 4 }, (_, i) => ({ method: "GET", url: `https://x/${i}` }));
    open({ monitor: monitor({ type: "api", url: "u", config: { assertions, steps } }) });
    // Queries by text: role queries over this many rows are slow in jsdom.
    expect(screen.getAllByText("Add assertion")).toHaveLength(5);
    fireEvent.click(screen.getAllByText("Add assertion")[0]);
    expect(screen.getByLabelText("Assertion 20 JSON path")).toBeTruthy();
    // Only the four steps still offer one.
    expect(screen.getAllByText("Add assertion")).toHaveLength(4);
    fireEvent.click(screen.getByText("Add step"));
    expect(screen.getByText("Step 6")).toBeTruthy();
    expect(screen.queryByText("Add step")).toBeNull();
    // The first request and steps 2 to 5 can save values; the last step cannot.
    expect(screen.getAllByText("Save values for later steps")).toHaveLength(5);
  });

  it("offers the upgrade instead of steps on a plan without them, keeping existing steps", () => {
    serve(REGIONS);
    open({
      plan: free,
      monitor: monitor({ type: "api", url: "u", config: { steps: [{ method: "GET", url: "https://x/2" }] } }),
    });
    expect(screen.getByText(/^Multi-step checks are part of the Birch and Crest plans/)).toBeTruthy();
    expect((screen.getByLabelText("Step 2 URL") as HTMLInputElement).value).toBe("https://x/2");
    expect(screen.queryByRole("button", { name: "Add step" })).toBeNull();
  });
});

describe("LLM checks", () => {
  const llmMonitor = monitor({
    type: "llm",
    url: "",
    interval_sec: 300,
    region: "",
    extra_regions: ["us-east"],
    config: { llm_provider: "anthropic", llm_model: "claude-custom", llm_api_key_hint: "…x9Qk", llm_expect: "" },
  });

  it("starts a new check with the defaults and estimates the requests", async () => {
    serve(REGIONS);
    open();
    chooseType(/LLM API/);
    expect((screen.getByLabelText(/Prompt/) as HTMLTextAreaElement).value).toBe("Reply with the single word OK.");
    expect((screen.getByLabelText(/Reply must contain/) as HTMLInputElement).value).toBe("OK");
    expect((screen.getByLabelText(/Max reply tokens/) as HTMLInputElement).value).toBe("64");
    expect((screen.getByLabelText(/API key/) as HTMLInputElement).required).toBe(true);
    await screen.findByRole("group", { name: "Check from" });
    expect(screen.getByText(/^About 8,640 requests a month on your key at this interval\./)).toBeTruthy();
  });

  it("keeps the saved key and model for the saved provider only", async () => {
    serve(REGIONS);
    open({ monitor: llmMonitor });
    await screen.findByText(/^About 17,280 requests a month on your key at this interval, across 2 regions\./);
    const key = () => screen.getByLabelText(/API key/) as HTMLInputElement;
    const model = () => screen.getByLabelText(/^Model/) as HTMLInputElement;
    expect(key().placeholder).toBe("Saved (…x9Qk). Leave empty to keep it.");
    expect(key().required).toBe(false);
    expect(model().value).toBe("claude-custom");

    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "groq" } });
    expect(model().value).toBe("llama-3.3-70b-versatile");
    expect(key().required).toBe(true);
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "anthropic" } });
    expect(model().value).toBe("claude-custom");
  });

  it("requires a base URL for a custom provider and links no key page", () => {
    serve(REGIONS);
    open();
    chooseType(/LLM API/);
    expect(screen.getByRole("button", { name: "create one" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "custom" } });
    expect((screen.getByLabelText("Base URL") as HTMLInputElement).required).toBe(true);
    expect((screen.getByLabelText(/API key/) as HTMLInputElement).required).toBe(false);
    expect(screen.queryByRole("button", { name: "create one" })).toBeNull();
  });

  it("opens the provider's key page through the agent", async () => {
    const calls = serve({ ...REGIONS, "POST /api/open-external": { status: 204 } });
    open();
    chooseType(/LLM API/);
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "gemini" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "create one" })));
    const call = calls.find((c) => c.path === "/api/open-external")!;
    expect(call.body).toEqual({ url: "https://aistudio.google.com/apikey" });
  });
});
