// The request layer. Every request goes to the page's own origin: the agent's
// local API under /api/ and the service pass-through under /api/v1/.

/** An error answer of the local API: its HTTP status and the text to show. */
export class RequestError extends Error {
  readonly status: number;

  constructor(status: number, message: string) {
    super(message);
    this.name = "RequestError";
    this.status = status;
  }
}

/** What a request says when the agent did not answer at all (it quit, or is restarting). */
export const AGENT_UNREACHABLE = "Tarnwick isn't responding.";

/**
 * A request that got no answer: the browser's own network error ("Failed to
 * fetch") put in words the user can act on. Not a RequestError: it has no status.
 */
export class TransportError extends Error {
  constructor() {
    super(AGENT_UNREACHABLE);
    this.name = "TransportError";
  }
}

// fetch, with a transport failure turned into a TransportError.
async function send(path: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(path, init);
  } catch {
    throw new TransportError();
  }
}

/**
 * Sends one request. A body, when given, goes out as JSON. A 204 answer gives
 * undefined whatever the method; any other answer is read as JSON (a body that
 * is not JSON counts as {}). A status outside 2xx raises a RequestError with the
 * body's "error" text (even an empty one) or "Request failed (%d).". A transport
 * failure raises a TransportError.
 */
export async function apiRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T | undefined> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const res = await send(path, init);
  if (res.status === 204) return undefined;
  return readAnswer<T>(res);
}

// The JSON of an answer (read by `parse` when it succeeded), or the RequestError
// its status and "error" text make.
async function readAnswer<T>(res: Response, parse: (text: string) => unknown = JSON.parse): Promise<T> {
  let parsed: unknown = {};
  try {
    const text = await res.text();
    parsed = res.ok ? parse(text) : JSON.parse(text);
  } catch {
    parsed = {};
  }

  if (res.status < 200 || res.status > 299) {
    const err = parsed !== null && typeof parsed === "object" ? (parsed as { error?: unknown }).error : undefined;
    const message = err !== undefined && err !== null ? String(err) : `Request failed (${res.status}).`;
    throw new RequestError(res.status, message);
  }
  return parsed as T;
}

/**
 * A GET that sends the tag of the answer already held: null when the answer
 * has not changed since (304, nothing read), otherwise the answer (read by
 * `parse`; a text it cannot read counts as {}) and its new tag. Errors as for
 * apiRequest.
 */
export async function apiGetIfChanged<T>(
  path: string,
  etag: string | null,
  parse: (text: string) => unknown = JSON.parse,
): Promise<{ value: T; etag: string | null } | null> {
  const res = await send(path, etag ? { method: "GET", headers: { "If-None-Match": etag } } : { method: "GET" });
  if (res.status === 304) return null;
  const value = await readAnswer<T>(res, parse);
  return { value, etag: res.headers.get("ETag") };
}

export interface ServiceRequestOptions {
  method?: string;
  body?: unknown;
}

/**
 * A request to the service through the agent's pass-through: path is the
 * service path from its first "/", with its query. Encode monitor and service
 * ids with encodeURIComponent; incident ids are numbers and go in unchanged.
 */
export function serviceRequest<T = unknown>(path: string, options: ServiceRequestOptions = {}): Promise<T | undefined> {
  return apiRequest<T>(options.method ?? "GET", "/api/v1" + path, options.body);
}

/** The message to show for any thrown value. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : "Something went wrong.";
}
