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

// Where a monitor's list of recent checks starts. Finding it is a guess as
// well (the same characters may stand deeper down): the rest of the monitor is
// parsed with a marker in the list's place, and the guess holds only when the
// marker lands in the monitor's own "recent".
const RECENT = '"recent":[';
const MARKER = "\u0000recent";
const MARKER_JSON = JSON.stringify(MARKER);

/**
 * A monitor's recent checks as last read: the text of its list between the
 * brackets (from the first check to the end of the last), where each check
 * starts in that text, and the checks.
 */
interface Checks {
  text: string;
  /** Where `text` stands in the monitor's text. */
  offset: number;
  starts: number[];
  values: unknown[];
}

const NO_CHECKS: Checks = { text: "", offset: 0, starts: [], values: [] };

/** One past the end of the list item that starts at `at`, or -1. */
function itemEnd(text: string, at: number): number {
  const c = text.charCodeAt(at);
  if (c === OPEN_OBJECT || c === OPEN_ARRAY) return valueEnd(text, at);
  if (c === QUOTE) {
    const end = stringEnd(text, at);
    return end < 0 ? -1 : end + 1;
  }
  let stop = at;
  for (let d = text.charCodeAt(stop); stop < text.length && !isSpace(d) && d !== COMMA && d !== CLOSE_ARRAY;)
    d = text.charCodeAt(++stop);
  return stop === at ? -1 : stop;
}

/**
 * Cuts the items of a list from `from` (just after its "[" or after a comma
 * between two items) to its "]": where each item starts, where the last one
 * ends and where the "]" stands; null when the text is not shaped as a list.
 * Only the cutting: the items are checked by parsing them.
 */
function cutList(text: string, from: number): { starts: number[]; end: number; close: number } | null {
  const starts: number[] = [];
  let at = skipSpaces(text, from);
  if (text.charCodeAt(at) === CLOSE_ARRAY) return { starts, end: from, close: at };
  for (;;) {
    starts.push(at);
    const end = itemEnd(text, at);
    if (end < 0) return null;
    at = skipSpaces(text, end);
    const c = text.charCodeAt(at);
    if (c === CLOSE_ARRAY) return { starts, end, close: at };
    if (c !== COMMA) return null;
    at = skipSpaces(text, at + 1);
  }
}

/**
 * Reads the checks of the list whose "[" stands at `open`: the leading checks
 * that are the same text as the last ones of `before` are taken from it, and
 * only the checks after them are parsed. Null when the text is not shaped as a
 * list; throws when a check does not parse.
 */
function readChecks(text: string, open: number, before: Checks): { checks: Checks; close: number } | null {
  const first = skipSpaces(text, open + 1);
  // The list usually moved on by a check or a few: the old list from its k-th check on starts the new one.
  for (let k = 0; k < before.starts.length; k++) {
    // Compared as whole strings: a loop over the characters cost 30 times as much.
    const kept = before.text.slice(before.starts[k]);
    const length = kept.length;
    if (text.slice(first, first + length) !== kept) continue;
    let at = skipSpaces(text, first + length);
    const c = text.charCodeAt(at);
    if (c !== CLOSE_ARRAY && c !== COMMA) continue;
    const from = before.starts[k];
    const starts = before.starts.slice(k).map((s) => s - from);
    let values = before.values.slice(k);
    let end = first + length;
    if (c === COMMA) {
      const added = cutList(text, at + 1);
      if (!added || added.starts.length === 0) return null;
      values = values.concat(JSON.parse(`[${text.slice(added.starts[0], added.end)}]`) as unknown[]);
      for (const s of added.starts) starts.push(s - first);
      at = added.close;
      end = added.end;
    }
    return { checks: { text: text.slice(first, end), offset: first, starts, values }, close: at };
  }
  const cut = cutList(text, open + 1);
  if (!cut) return null;
  const values = JSON.parse(text.slice(open, cut.close + 1)) as unknown[];
  const text0 = cut.starts.length ? cut.starts[0] : first;
  return {
    checks: { text: text.slice(text0, cut.end), offset: text0, starts: cut.starts.map((s) => s - text0), values },
    close: cut.close,
  };
}

/**
 * Parses the text of one monitor, taking the checks that it shares with
 * `before` (the same monitor's checks in the last answer) from there. Gives
 * the monitor and its checks, or null checks when it had to parse it whole.
 */
function parseMonitor(text: string, before: Checks): { value: unknown; checks: Checks | null } {
  const key = text.indexOf(RECENT);
  if (key < 0) return { value: JSON.parse(text), checks: null };
  const open = key + RECENT.length - 1;
  const read = readChecks(text, open, before);
  if (!read) return { value: JSON.parse(text), checks: null };
  const rest = JSON.parse(text.slice(0, open) + MARKER_JSON + text.slice(read.close + 1)) as unknown;
  if (typeof rest !== "object" || rest === null || (rest as { recent?: unknown }).recent !== MARKER)
    return { value: JSON.parse(text), checks: null };
  (rest as { recent: unknown }).recent = read.checks.values;
  return { value: rest, checks: read.checks };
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
  // The checks of each monitor of the last answer, by the text of its first
  // member (its id, as the agent writes it). Which checks a monitor is matched
  // with only decides how much is reused: a check is taken only for equal text.
  let checks = new Map<string, Checks>();
  const parser: StateParser = { parse, fresh: new Set() };

  function parse(text: string): unknown {
    const start = monitorListStart(text);
    if (start < 0) return whole(text);
    const nextTexts: string[] = [];
    const monitors: unknown[] = [];
    const nextChecks = new Map<string, Checks>();
    const keep = (item: string, read: Checks | null | undefined) => {
      if (read) nextChecks.set(item.slice(0, item.indexOf(",")), read);
    };
    // An unchanged monitor's checks, with their text taken from this answer's
    // (the same characters), so that the old answer's text can be let go. The
    // checks found by its id may be another monitor's: then none are kept.
    const kept = (item: string, read: Checks) => {
      const text = item.slice(read.offset, read.offset + read.text.length);
      if (text === read.text) keep(item, { ...read, text });
    };
    const checksOf = (item: string) => checks.get(item.slice(0, item.indexOf(","))) ?? NO_CHECKS;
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
          kept(guess, checksOf(guess));
        } else {
          try {
            const read = parseMonitor(guess, checksOf(guess));
            value = read.value;
            item = guess;
            keep(guess, read.checks);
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
        if (item === texts[n]) {
          value = values[n];
          kept(item, checksOf(item));
        } else {
          const read = parseMonitor(item, checksOf(item));
          value = read.value;
          keep(item, read.checks);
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
    checks = nextChecks;
    parser.fresh = fresh;
    return rest;
  }

  // A text the cutting cannot follow is parsed whole, and nothing is kept from it.
  function whole(text: string): unknown {
    texts = [];
    values = [];
    checks = new Map();
    const value = JSON.parse(text) as unknown;
    parser.fresh = new Set();
    return value;
  }

  return parser;
}
