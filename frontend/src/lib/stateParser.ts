// Parsing the agent's state. At a thousand monitors the answer is a few MB, and
// from one changed answer to the next most monitors are the same: parsing all
// of it on every change cost more than drawing the change. So the monitor list
// is cut into one text per monitor, and only the texts that differ from the
// last answer's are parsed; an unchanged text gives back the very object parsed
// from it before, which the state comparison then passes over at once.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COLON = 0x3a;
const COMMA = 0x2c;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;

// How the agent writes the gap between two monitors. Finding it is only a
// guess at where a monitor ends (a monitor may hold the same characters
// deeper down); a guess is taken only when the text up to it parses as one
// whole value, and otherwise the monitor is walked character by character.
const NEXT_MONITOR = '},{"id":';

// The index of the quote that closes the string whose opening quote is at `open`, or -1.
function stringEnd(text: string, open: number): number {
  let at = open;
  for (;;) {
    at = text.indexOf('"', at + 1);
    if (at < 0) return -1;
    let slashes = 0;
    for (let b = at - 1; text.charCodeAt(b) === BACKSLASH; b--) slashes++;
    if (slashes % 2 === 0) return at;
  }
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

/** The index of the "[" of the list at data.monitors (a member of the top-level object's "data" object), or -1. */
export function monitorListStart(text: string): number {
  // Walks the nesting, skipping strings whole, and keeps the key last read at depths 1 and 2.
  let depth = 0;
  let key1 = "";
  let key2 = "";
  let lastString = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      const end = stringEnd(text, i);
      if (end < 0) return -1;
      lastString = depth <= 2 ? text.slice(i + 1, end) : "";
      i = end;
    } else if (c === COLON) {
      if (depth === 1) key1 = lastString;
      else if (depth === 2) key2 = lastString;
    } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
      if (depth === 2 && c === OPEN_ARRAY && key1 === "data" && key2 === "monitors") return i;
      depth++;
    } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
      if (--depth < 0) return -1;
    }
  }
  return -1;
}

/** One past the end of the value that starts at `start` (an object or a list), or -1. */
function valueEnd(text: string, start: number): number {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i);
      if (i < 0) return -1;
    } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) depth++;
    else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
      if (--depth === 0) return i + 1;
    }
  }
  return -1;
}

function skipSpaces(text: string, at: number): number {
  while (at < text.length && isSpace(text.charCodeAt(at))) at++;
  return at;
}

export interface StateParser {
  /** Parses a state's text; throws as JSON.parse does. */
  parse: (text: string) => unknown;
  /** The monitors the last parse read afresh (the others were kept from before). */
  fresh: ReadonlySet<unknown>;
}

/**
 * A parser of the agent's state that remembers the monitor texts of the last
 * answer it parsed. Equal texts at the same place in the list give back the
 * objects parsed before (the list's order rarely changes; when it does, every
 * moved monitor is simply parsed again). The objects it returns are shared
 * with its earlier results and must not be changed.
 */
export function createStateParser(): StateParser {
  let texts: string[] = [];
  let values: unknown[] = [];
  const parser: StateParser = { parse, fresh: new Set() };

  function parse(text: string): unknown {
    const start = monitorListStart(text);
    if (start < 0) return whole(text);
    const nextTexts: string[] = [];
    const monitors: unknown[] = [];
    const fresh = new Set<unknown>();
    // Each monitor's text runs from `at` to just before the comma or "]" after it.
    let at = skipSpaces(text, start + 1);
    let end = -1;
    if (text.charCodeAt(at) === CLOSE_ARRAY) end = at + 1;
    while (end < 0) {
      if (text.charCodeAt(at) !== OPEN_OBJECT) return whole(text);
      const n = nextTexts.length;
      let item: string | null = null;
      let value: unknown;
      // First the guess at the gap to the next monitor; then the walk.
      const gap = text.indexOf(NEXT_MONITOR, at);
      if (gap >= 0) {
        const guess = text.slice(at, gap + 1);
        if (guess === texts[n]) {
          item = guess;
          value = values[n];
        } else {
          try {
            value = JSON.parse(guess);
            item = guess;
            fresh.add(value);
          } catch {
            item = null;
          }
        }
      }
      if (item === null) {
        const stop = valueEnd(text, at);
        if (stop < 0) return whole(text);
        item = text.slice(at, stop);
        if (item === texts[n]) value = values[n];
        else {
          value = JSON.parse(item);
          fresh.add(value);
        }
      }
      nextTexts.push(item);
      monitors.push(value);
      at = skipSpaces(text, at + item.length);
      const c = text.charCodeAt(at);
      if (c === CLOSE_ARRAY) end = at + 1;
      else if (c === COMMA) at = skipSpaces(text, at + 1);
      else return whole(text);
    }
    // Everything but the list, with an empty list in its place.
    const rest = JSON.parse(text.slice(0, start) + "[]" + text.slice(end)) as { data: { monitors: unknown } };
    rest.data.monitors = monitors;
    texts = nextTexts;
    values = monitors;
    parser.fresh = fresh;
    return rest;
  }

  // A text the cutting cannot follow is parsed whole, and nothing is kept from it.
  function whole(text: string): unknown {
    texts = [];
    values = [];
    const value = JSON.parse(text) as unknown;
    parser.fresh = new Set();
    return value;
  }

  return parser;
}
