// Request headers as the editor's text areas show them: one "Name: value" per line.

export type Headers = Record<string, string>;

export function headersToText(headers: Headers | null | undefined): string {
  if (!headers || typeof headers !== "object") return "";
  return Object.entries(headers)
    .map(([name, value]) => `${name}: ${value}`)
    .join("\n");
}

/**
 * Reads one header from each line that has a ":" after its first character.
 * A later line with the same name replaces the earlier one; lines without a
 * name are left out.
 */
export function textToHeaders(text: string): Headers {
  const headers = new Map<string, string>();
  for (const line of text.split(/\r?\n|\r/)) {
    const colon = line.indexOf(":");
    if (colon < 1) continue;
    const name = line.slice(0, colon).trim();
    if (name === "") continue;
    headers.set(name, line.slice(colon + 1).trim());
  }
  // fromEntries defines own properties, so a name such as "__proto__" stays a plain header.
  return Object.fromEntries(headers);
}
