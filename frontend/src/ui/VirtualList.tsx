import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";

export interface VirtualListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  /** A guess at an item's height in px; items are measured once drawn. */
  estimateSize: number;
  /** Space between items in px. */
  gap: number;
  /** Classes for each item's wrapper. */
  itemClassName?: string;
}

/** The nearest ancestor that scrolls vertically, or null when only the window does. */
export function scrollParent(el: Element | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll") return p;
  }
  return null;
}

// Items to draw beyond the visible ones on each side: Tab and Shift+Tab always
// find the next item already in the document, and focusing it scrolls it into view.
const OVERSCAN = 3;

/**
 * A long column of items of which only those near the visible part of the
 * scrolling ancestor are in the document, in list order (so Tab and find in
 * page work on what is on screen). The item holding focus and its neighbours
 * stay drawn while scrolled away, so focus is not lost and Tab still moves to
 * the next item. Without a scrolling ancestor every item is drawn.
 */
export function VirtualList<T>({ items, itemKey, renderItem, estimateSize, gap, itemClassName }: VirtualListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  // undefined until the list is in the document and its scrolling ancestor known.
  const [scroller, setScroller] = useState<HTMLElement | null | undefined>(undefined);
  // Where the list starts inside the scrolling content: header and filters stand above it.
  const [margin, setMargin] = useState(0);
  const focusedKey = useRef<string | null>(null);

  useLayoutEffect(() => setScroller(scrollParent(list.current)), []);

  const keyAt = (i: number) => itemKey(items[i]);
  const rangeExtractor = (range: Range) => {
    const shown = defaultRangeExtractor(range);
    const key = focusedKey.current;
    if (key === null) return shown;
    const at = items.findIndex((it) => itemKey(it) === key);
    if (at < 0) return shown;
    const keep = new Set(shown);
    for (let i = Math.max(0, at - 1); i <= Math.min(items.length - 1, at + 1); i++) keep.add(i);
    return [...keep].sort((a, b) => a - b);
  };

  // eslint-disable-next-line react-hooks/incompatible-library -- its functions are read afresh on every render, never memoised
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller ?? null,
    estimateSize: () => estimateSize,
    gap,
    overscan: OVERSCAN,
    scrollMargin: margin,
    getItemKey: keyAt,
    rangeExtractor,
  });

  // Measured again whenever the scrolled content changes size, as it does when
  // something above the list appears, goes or wraps differently.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el || !scroller) return;
    const measure = () => {
      const top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      setMargin((m) => (Math.abs(top - m) >= 1 ? top : m));
    };
    measure();
    const content = scroller.firstElementChild;
    if (typeof ResizeObserver === "undefined" || !content) return;
    const observer = new ResizeObserver(measure);
    observer.observe(content);
    return () => observer.disconnect();
  }, [scroller]);

  const onFocus = useCallback((e: FocusEvent<HTMLDivElement>) => {
    const item = (e.target as Element).closest<HTMLElement>("[data-key]");
    focusedKey.current = item?.dataset.key ?? null;
  }, []);
  const onBlur = useCallback((e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focusedKey.current = null;
  }, []);

  if (scroller === null) {
    return (
      <div ref={list} className="flex flex-col" style={{ gap }}>
        {items.map((it) => (
          <div key={itemKey(it)} className={itemClassName}>
            {renderItem(it)}
          </div>
        ))}
      </div>
    );
  }

  return (
    <div
      ref={list}
      onFocus={onFocus}
      onBlur={onBlur}
      style={{ position: "relative", height: virtualizer.getTotalSize() }}
    >
      {scroller !== undefined &&
        virtualizer.getVirtualItems().map((v) => (
          <div
            key={v.key}
            ref={virtualizer.measureElement}
            data-index={v.index}
            data-key={v.key}
            className={itemClassName}
            style={{
              position: "absolute",
              top: 0,
              left: 0,
              width: "100%",
              transform: `translateY(${v.start - margin}px)`,
            }}
          >
            {renderItem(items[v.index])}
          </div>
        ))}
    </div>
  );
}
