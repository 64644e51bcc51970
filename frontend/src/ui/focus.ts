import { createContext, useEffect, useLayoutEffect, useRef, type RefObject } from "react";

/** The full document title for a page; the bare app title without one. */
export const APP_TITLE = "Tarnwick Agent";

export function usePageTitle(title: string | null | undefined) {
  useEffect(() => {
    document.title = title ? `${title} · ${APP_TITLE}` : APP_TITLE;
  }, [title]);
}

/** True when focus sits nowhere in particular (on the body), or inside `within`. */
export function focusIsLost(within?: Element | null): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || active === document.documentElement) return true;
  return !!within && within.contains(active);
}

/**
 * Returns a ref for the control that takes focus when `key` changes (not on
 * the first render): a swapped card or a confirmation puts focus on its new
 * primary control. Focus moves only when it was lost with the old controls or
 * sits inside `within`, so a poll never pulls it from where the user is.
 */
export function useFocusOnChange<T extends HTMLElement>(key: unknown, within?: RefObject<Element | null>) {
  const target = useRef<T>(null);
  const last = useRef(key);
  useLayoutEffect(() => {
    if (Object.is(last.current, key)) return;
    last.current = key;
    if (focusIsLost(within?.current)) target.current?.focus();
  }, [key, within]);
  return target;
}

/**
 * A page change asks for the page's heading to take focus; a heading that
 * appears later (a page that loads first) claims it once when it mounts.
 */
export interface HeadingFocus {
  /** True once after a page change, when focus is still free to move. */
  claim: () => boolean;
}
export const HeadingFocusContext = createContext<HeadingFocus | null>(null);
