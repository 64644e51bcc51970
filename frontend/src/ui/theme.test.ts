// @vitest-environment node
// Contrast of the theme, computed from the colour tokens of index.css in both
// schemes: every text token on every surface it is drawn on reaches 4.5:1, and
// the focus ring reaches 3:1 on every surface a focusable control sits on. axe
// sees only the screens a browser test visits, and no focus ring at all.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

type RGB = [number, number, number]; // sRGB, 0..1, gamma-encoded
type Colour = { rgb: RGB; alpha: number };

function block(source: string, from: number): string {
  const open = source.indexOf("{", from);
  let depth = 0;
  for (let i = open; i < source.length; i++) {
    if (source[i] === "{") depth++;
    else if (source[i] === "}" && --depth === 0) return source.slice(open + 1, i);
  }
  throw new Error("unclosed block");
}

function tokens(body: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of body.matchAll(/--([a-z0-9-]+):\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}

const css = readFileSync(new URL("../index.css", import.meta.url), "utf8");
const light = tokens(block(css, css.indexOf(":root")));
const darkAt = css.indexOf("@media (prefers-color-scheme: dark)");
const dark = { ...light, ...tokens(block(block(css, darkAt), 0)) };

const encode = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055);
const decode = (c: number) => (c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4));
const clamp = (c: number) => Math.min(1, Math.max(0, c));

function parse(value: string): Colour {
  const hex = /^#([0-9a-f]{6})$/i.exec(value);
  if (hex) {
    const n = parseInt(hex[1], 16);
    return { rgb: [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255], alpha: 1 };
  }
  const ok = /^oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)(?:\s*\/\s*([\d.]+))?\)$/.exec(value);
  if (!ok) throw new Error(`a colour this test cannot read: ${value}`);
  const L = Number(ok[1]) / 100;
  const C = Number(ok[2]);
  const h = (Number(ok[3]) * Math.PI) / 180;
  const a = C * Math.cos(h);
  const b = C * Math.sin(h);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const lin: RGB = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  return { rgb: lin.map((c) => encode(clamp(c))) as RGB, alpha: ok[4] ? Number(ok[4]) : 1 };
}

// A colour drawn over an opaque one, as the browser blends (in sRGB).
function over(top: Colour, base: RGB): RGB {
  return top.rgb.map((c, i) => c * top.alpha + base[i] * (1 - top.alpha)) as RGB;
}

const luminance = (c: RGB) => 0.2126 * decode(c[0]) + 0.7152 * decode(c[1]) + 0.0722 * decode(c[2]);
function contrast(a: RGB, b: RGB): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// A surface: a token, or "token/percent on surface" for a tint (bg-destructive/10 on a card).
function surface(theme: Record<string, string>, name: string): RGB {
  const tint = /^([a-z0-9-]+)\/(\d+) on (.+)$/.exec(name);
  if (tint) {
    const c = parse(theme[tint[1]]);
    return over({ rgb: c.rgb, alpha: (c.alpha * Number(tint[2])) / 100 }, surface(theme, tint[3]));
  }
  const c = parse(theme[name]);
  return c.alpha === 1 ? c.rgb : over(c, surface(theme, "background"));
}

// A text colour: a token, or "token/percent".
function ink(theme: Record<string, string>, name: string, base: RGB): RGB {
  const [token, pct] = name.split("/");
  const c = parse(theme[token]);
  return over({ rgb: c.rgb, alpha: (c.alpha * Number(pct ?? 100)) / 100 }, base);
}

// Where each text token is drawn (found with a search of the sources for its class).
const PAGES = ["background", "card", "popover"];
const TEXT_ON: Record<string, string[]> = {
  foreground: [...PAGES, "muted", "sidebar-accent", "muted/50 on card", "info/10 on popover"],
  "muted-foreground": [
    ...PAGES,
    "muted",
    "muted/50 on popover",
    "muted/50 on card",
    "muted/40 on card",
    "destructive/10 on background", // the time in a down monitor's notice
    "info/10 on popover",
  ],
  destructive: [...PAGES, "destructive/10 on background", "destructive/10 on card", "destructive/10 on popover"],
  "status-down-foreground": [
    ...PAGES,
    "sidebar",
    "sidebar-accent",
    "status-down/12 on card",
    "status-down/12 on background",
    "status-down/12 on popover",
  ],
  "status-up-foreground": [...PAGES, "status-up/12 on card", "status-up/12 on background", "status-up/12 on popover"],
  "status-warn-foreground": ["status-warn/15 on card"],
  "chart-1-foreground": ["chart-1/15 on card"],
  "info-foreground": [...PAGES, "info/15 on card", "info/15 on background", "info/10 on popover"],
  "primary-foreground": ["primary"],
  "sidebar-foreground": ["sidebar", "sidebar-accent"],
  "sidebar-foreground/75": ["sidebar", "sidebar-accent"],
};
const RING_ON = [...PAGES, "muted", "sidebar", "sidebar-accent", "muted/50 on popover"];

describe.each([
  ["light", light],
  ["dark", dark],
])("the %s theme", (_, theme) => {
  it("draws every text token at 4.5:1 or more on every surface it is used on", () => {
    const short: string[] = [];
    for (const [text, surfaces] of Object.entries(TEXT_ON)) {
      for (const s of surfaces) {
        const base = surface(theme, s);
        const ratio = contrast(ink(theme, text, base), base);
        if (ratio < 4.5) short.push(`${text} on ${s}: ${ratio.toFixed(2)}:1`);
      }
    }
    expect(short).toEqual([]);
  });

  it("draws the focus ring at 3:1 or more on every surface a control sits on", () => {
    const short = RING_ON.map((s) => {
      const base = surface(theme, s);
      return [s, contrast(ink(theme, "ring", base), base)] as const;
    })
      .filter(([, ratio]) => ratio < 3)
      .map(([s, ratio]) => `ring on ${s}: ${ratio.toFixed(2)}:1`);
    expect(short).toEqual([]);
  });
});

// The sources, to find how controls draw their focus.
const sources = import.meta.glob<string>(["../**/*.tsx", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
});

it("draws every focus ring in the ring token at full strength", () => {
  const faded: string[] = [];
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(/(?:ring|outline)-ring\/\d+/g)) {
      faded.push(`${file}: ${m[0]}`);
    }
  }
  expect(Object.keys(sources).length).toBeGreaterThan(20);
  expect(faded).toEqual([]);
});

it("reads the tokens of both themes", () => {
  // The parser found the blocks: the schemes differ where they should.
  expect(light.background).not.toBe(dark.background);
  expect(Object.keys(light).length).toBeGreaterThan(20);
});
