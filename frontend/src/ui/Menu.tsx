import {
  useEffect,
  useId,
  useImperativeHandle,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type Ref,
} from "react";
import { createPortal } from "react-dom";
import { cn } from "../lib";
import { stepIndex } from "./keys";
import { Button, type ButtonSize, type ButtonVariant } from "./Button";

export interface MenuItem {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
}

export interface MenuProps {
  /** The button's content; also names the menu. */
  label: ReactNode;
  /** The accessible name of the button when its content says too little. */
  ariaLabel?: string;
  items: MenuItem[];
  variant?: ButtonVariant;
  size?: ButtonSize;
  className?: string;
  /** The menu's button, for a caller that moves focus to it. */
  ref?: Ref<HTMLButtonElement | null>;
}

/** Where ArrowUp/ArrowDown/Home/End move among the enabled items (wrapping); undefined for other keys. */
function menuStep(key: string, at: number, enabled: boolean[]): number | undefined {
  return stepIndex(key, at, 0, enabled.length - 1, { axis: "vertical", wrap: true, enabled }) ?? undefined;
}

/**
 * A button that opens a list of actions (the menu button pattern). Enter,
 * Space or ArrowDown open it on the first item, ArrowUp on the last; the
 * arrows, Home and End move; Enter or Space choose; Escape closes and gives
 * focus back to the button, and so does Tab; a click elsewhere or a scroll
 * closes it. The list is drawn above the page (a card clips what overflows it).
 */
export function Menu({ label, ariaLabel, items, variant = "ghost", size = "sm", className, ref }: MenuProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<CSSProperties>({});
  const button = useRef<HTMLButtonElement>(null);
  useImperativeHandle<HTMLButtonElement | null, HTMLButtonElement | null>(ref, () => button.current, []);
  const list = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const enabled = items.map((i) => !i.disabled);

  const show = (at: number) => {
    const r = button.current?.getBoundingClientRect();
    if (r) setPlace({ position: "fixed", top: r.bottom + 4, right: Math.max(4, window.innerWidth - r.right) });
    setActive(at);
    setOpen(true);
  };
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    list.current?.querySelectorAll<HTMLElement>('[role="menuitem"]')[active]?.focus();
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!list.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    const onScroll = (e: Event) => {
      if (!list.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [open]);

  const choose = (i: number) => {
    if (!enabled[i]) return;
    close(true);
    items[i].onSelect();
  };

  return (
    <span className={cn("relative inline-flex", className)}>
      <Button
        ref={button}
        variant={variant}
        size={size}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-label={ariaLabel}
        onClick={() => (open ? close(false) : show(menuStep("Home", 0, enabled) ?? 0))}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            show(menuStep(e.key === "ArrowDown" ? "Home" : "End", 0, enabled) ?? 0);
          }
        }}
      >
        {label}
      </Button>
      {open &&
        createPortal(
          <div
            ref={list}
            id={menuId}
            role="menu"
            aria-label={ariaLabel ?? (typeof label === "string" ? label : undefined)}
            style={place}
            className="z-50 flex min-w-44 flex-col rounded-lg border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md"
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                close(true);
                return;
              }
              if (e.key === "Tab") {
                e.preventDefault();
                close(true);
                return;
              }
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                choose(active);
                return;
              }
              const next = menuStep(e.key, active, enabled);
              if (next !== undefined) {
                e.preventDefault();
                setActive(next);
              }
            }}
          >
            {items.map((item, i) => (
              <div
                key={item.label}
                role="menuitem"
                tabIndex={i === active ? 0 : -1}
                aria-disabled={item.disabled || undefined}
                onClick={() => choose(i)}
                onMouseEnter={() => item.disabled || setActive(i)}
                className={cn(
                  "cursor-default rounded-md px-2 py-1.5 whitespace-nowrap outline-none focus:bg-muted focus:ring-2 focus:ring-ring focus:ring-inset",
                  item.disabled && "opacity-50",
                )}
              >
                {item.label}
              </div>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}
