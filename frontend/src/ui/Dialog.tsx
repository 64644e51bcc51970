import { createContext, useContext, useEffect, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { cn } from "../lib";
import { Button } from "./Button";

// Open dialogs with their nesting depth. The top one is the deepest, and the
// latest among equals; only it takes Escape and the first focus. (A nested
// dialog mounts before the one around it, so the order alone is not enough.)
const openDialogs: { key: symbol; depth: number; root: HTMLElement | null }[] = [];
const DepthContext = createContext(0);

function topEntry() {
  let top: (typeof openDialogs)[number] | undefined;
  for (const d of openDialogs) if (!top || d.depth >= top.depth) top = d;
  return top;
}

function topDialog(): symbol | undefined {
  return topEntry()?.key;
}

// Everything beside the top dialog is made inert (no focus, no clicks, hidden
// from assistive technology); only what this module marked is unmarked again.
const madeInert = new Set<Element>();

function updateInert() {
  for (const el of madeInert) el.removeAttribute("inert");
  madeInert.clear();
  const root = topEntry()?.root;
  if (!root) return;
  for (const el of Array.from(document.body.children)) {
    if (el === root || el.hasAttribute("inert") || el.tagName === "SCRIPT" || el.tagName === "STYLE") continue;
    el.setAttribute("inert", "");
    madeInert.add(el);
  }
}

export interface DialogProps {
  title: ReactNode;
  description?: ReactNode;
  /** Called by Escape and by the close button. */
  onClose: () => void;
  /** At most 56rem wide instead of 32rem. */
  wide?: boolean;
  /** Buttons for the footer bar (right-aligned); stays visible while the content scrolls. */
  footer?: ReactNode;
  children?: ReactNode;
  className?: string;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** A modal dialog, open while it is rendered. */
export function Dialog({ title, description, onClose, wide, footer, children, className }: DialogProps) {
  const titleId = useId();
  const descId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useLayoutEffect(() => {
    closeRef.current = onClose;
  });
  const depth = useContext(DepthContext) + 1;

  useEffect(() => {
    const me = Symbol("dialog");
    openDialogs.push({ key: me, depth, root: backdrop.current });
    updateInert();
    const before = document.activeElement as HTMLElement | null;
    const node = panel.current;
    if (topDialog() === me) {
      // Focus the first field, else the panel itself.
      const first = node?.querySelector<HTMLElement>(
        "input:not([disabled]), select:not([disabled]), textarea:not([disabled])",
      );
      (first ?? node)?.focus();
    }

    const onKey = (e: KeyboardEvent) => {
      if (topDialog() !== me) return;
      if (e.key === "Escape") {
        e.preventDefault();
        closeRef.current();
      } else if (e.key === "Tab" && node) {
        const items = Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE));
        if (items.length === 0) return;
        const firstItem = items[0];
        const lastItem = items[items.length - 1];
        if (e.shiftKey && (document.activeElement === firstItem || document.activeElement === node)) {
          e.preventDefault();
          lastItem.focus();
        } else if (!e.shiftKey && document.activeElement === lastItem) {
          e.preventDefault();
          firstItem.focus();
        }
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      const i = openDialogs.findIndex((d) => d.key === me);
      if (i >= 0) openDialogs.splice(i, 1);
      updateInert();
      if (before && document.contains(before)) before.focus();
    };
    // The depth of a mounted dialog does not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return createPortal(
    <div
      ref={backdrop}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/10 p-4 backdrop-blur-[4px]"
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description != null ? descId : undefined}
        tabIndex={-1}
        className={cn(
          "relative flex max-h-[calc(100vh-2rem)] w-full flex-col overflow-hidden rounded-xl border bg-popover text-foreground shadow-lg outline-none",
          wide ? "max-w-[56rem]" : "max-w-[32rem]",
          className,
        )}
      >
        <div className="flex shrink-0 items-start gap-3 px-5 pt-4 pb-3">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-base font-medium">
              {title}
            </h2>
            {description != null && (
              <p id={descId} className="mt-1 text-sm text-muted-foreground">
                {description}
              </p>
            )}
          </div>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label="Close"
            className="-mt-1 -mr-2"
            onClick={() => closeRef.current()}
          >
            <X aria-hidden="true" />
          </Button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-5">
          <DepthContext.Provider value={depth}>{children}</DepthContext.Provider>
        </div>
        {footer != null && <DialogFooter>{footer}</DialogFooter>}
      </div>
    </div>,
    document.body,
  );
}

/** The dialog's footer bar: top border, muted tint, right-aligned buttons. */
export function DialogFooter({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={cn("flex shrink-0 flex-wrap items-center justify-end gap-2 border-t bg-muted/50 px-5 py-3", className)}
    >
      {children}
    </div>
  );
}
