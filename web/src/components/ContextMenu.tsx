// The pop-up menu at the pointer, drawn into the body above everything, kept inside the window.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "../lib/utils";
import { PlainButton } from "./ui/plain-button";

export interface ContextMenuItem {
  label: string;
  icon?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
}

export interface ContextMenuProps {
  items: ContextMenuItem[];
  position: { x: number; y: number };
  onClose: () => void;
}

const EDGE = 8;

/** The menu's top-left corner: at the pointer, moved left and up to stay 8 px inside the window. */
export function placeMenu(
  position: { x: number; y: number },
  size: { width: number; height: number },
  windowSize: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(position.x, windowSize.width - size.width - EDGE)),
    y: Math.max(0, Math.min(position.y, windowSize.height - size.height - EDGE)),
  };
}

export function ContextMenu({ items, position, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ x: number; y: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // Measured once laid out and placed before it is painted.
  const { x, y } = position;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    // Right to left, the menu opens towards the left of the pointer.
    const at = getComputedStyle(el).direction === "rtl" ? { x: x - r.width, y } : { x, y };
    setPlace(placeMenu(at, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, items.length]);

  useLayoutEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    const onScroll = () => closeRef.current();
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey);
    document.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("scroll", onScroll, true);
    };
  }, []);

  const menu = (
    <div
      ref={ref}
      role="menu"
      data-testid="context-menu"
      className="context-menu fixed flex flex-col"
      onContextMenu={(e) => e.preventDefault()}
      // Where the menu opens is known only at run time.
      style={{ left: place?.x ?? position.x, top: place?.y ?? position.y, visibility: place ? "visible" : "hidden" }}
    >
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} role="separator" className="context-menu-separator" />
        ) : (
          <PlainButton
            key={i}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            className={cn(
              "context-menu-item flex w-full items-center bg-transparent text-start transition-colors duration-150 ease-out",
              !item.disabled && "hover:bg-[var(--bg-hover)]",
            )}
            onClick={() => {
              if (item.disabled || !item.onClick) return;
              item.onClick();
              closeRef.current();
            }}
            data-danger={item.danger || undefined}
          >
            {item.icon ? <span className="flex size-4 shrink-0 items-center justify-center">{item.icon}</span> : null}
            <span className="flex-1 truncate text-start">{item.label}</span>
          </PlainButton>
        ),
      )}
    </div>
  );
  return createPortal(menu, document.body);
}
