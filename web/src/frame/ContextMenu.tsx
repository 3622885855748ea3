// The right-click menu of the grids and the member rows: rows, dividers and
// an optional colour group, kept inside the window and closed by anything
// that happens outside it.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useWindowKeydown } from "../lib/keys";
import { EVENT_COLORS, placeMenu } from "../lib/layout";
import "../styles/frame.css";

export type MenuRow =
  | { divider: true }
  | {
      divider?: false;
      key: string;
      label: string;
      icon?: ComponentChildren;
      shortcut?: string;
      trailing?: ComponentChildren;
      danger?: boolean;
      disabled?: boolean;
      run?: () => void;
    };

export interface ContextMenuProps {
  x: number;
  y: number;
  rows: MenuRow[];
  colors?: readonly { color: string; name: string }[];
  current?: string | null;
  onColor?: (color: string) => void;
  onClose(): void;
}

export function ContextMenu({ x, y, rows, colors, current, onColor, onClose }: ContextMenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  // On as the menu is put on the page, as its keys are (useWindowKeydown):
  // a press outside it the moment it shows still closes it.
  useLayoutEffect(() => {
    const outside = (e: Event) => {
      if (box.current && e.target instanceof Node && box.current.contains(e.target)) return;
      e.stopPropagation();
      if (e.type === "contextmenu") e.preventDefault();
      onClose();
    };
    const close = () => onClose();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("contextmenu", outside, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("contextmenu", outside, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, [onClose]);
  useWindowKeydown((e) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      onClose();
    }
  }, true);

  return (
    <div
      ref={box}
      class="context-menu"
      role="menu"
      data-colors={String(!!colors)}
      style={{ left: pos.left + "px", top: pos.top + "px" }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {colors && (
        <>
          <div class="menu-group-title">活动颜色</div>
          <div class="menu-colors">
            {colors.map((c) => (
              <button
                type="button"
                key={c.color}
                class="menu-color"
                role="menuitemradio"
                aria-checked={current === c.color}
                aria-label={"颜色 " + c.color}
                title={c.name}
                style={{ background: c.color }}
                onClick={() => {
                  onColor?.(c.color);
                  onClose();
                }}
              >
                {current === c.color ? "✓" : ""}
              </button>
            ))}
          </div>
          <div class="menu-divider" role="separator" />
        </>
      )}
      {rows.map((row, i) =>
        row.divider ? (
          <div key={"d" + i} class="menu-divider" role="separator" />
        ) : (
          <button
            type="button"
            key={row.key}
            class="menu-row"
            role="menuitem"
            data-danger={String(!!row.danger)}
            data-disabled={String(!!row.disabled)}
            aria-disabled={row.disabled ? "true" : undefined}
            onClick={() => {
              if (row.disabled) return;
              onClose();
              row.run?.();
            }}
          >
            {row.icon !== undefined && <span class="menu-icon">{row.icon}</span>}
            <span class="menu-label">{row.label}</span>
            {row.trailing !== undefined && <span class="menu-trailing">{row.trailing}</span>}
            {row.shortcut && <span class="menu-shortcut">{row.shortcut}</span>}
          </button>
        ),
      )}
    </div>
  );
}

export { EVENT_COLORS };
