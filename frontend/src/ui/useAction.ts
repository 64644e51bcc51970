import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../lib";
import { focusIsLost } from "./focus";

export interface Action<K> {
  /** What runs: the key given to `run` (a monitor's id, or true), null while idle. */
  busy: K | null;
  /** errorText of the last failure; cleared when the next run starts. */
  error: string | null;
  /**
   * Runs `send` (the request and any reads that belong to it) with `key` as
   * busy; a failure becomes `error`. Resolves to whether it succeeded.
   */
  run: (key: K, send: () => Promise<unknown>) => Promise<boolean>;
}

/**
 * The busy / error pattern of a button's action. While it runs its buttons
 * are disabled, which takes the keyboard's focus off the one pressed: when the
 * action ends with focus lost, the pressed control takes it back if it is still
 * there (a control that gave way to another is the caller's to place).
 */
export function useAction<K = true>(): Action<K> {
  const [busy, setBusy] = useState<K | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pressed = useRef<HTMLElement | null>(null);

  useLayoutEffect(() => {
    if (busy !== null || !pressed.current) return;
    const el = pressed.current;
    pressed.current = null;
    if (el.isConnected && !(el as HTMLButtonElement).disabled && focusIsLost()) el.focus();
  }, [busy]);

  const run = useCallback(async (key: K, send: () => Promise<unknown>) => {
    const active = document.activeElement;
    pressed.current = active instanceof HTMLElement && active !== document.body ? active : null;
    setBusy(key);
    setError(null);
    try {
      await send();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(null);
    }
  }, []);

  return { busy, error, run };
}
