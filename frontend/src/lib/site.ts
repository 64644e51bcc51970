/**
 * The host of the service's base URL, with its port when it has one
 * ("tarnwick.example", "127.0.0.1:8080"). A value that is not an absolute
 * address is shown as it is.
 */
export function siteHost(site: string | null | undefined): string {
  if (!site) return "Tarnwick";
  try {
    const host = new URL(site).host;
    return host || site;
  } catch {
    return site;
  }
}
