// A label with optional key caps that shows 420 ms after the pointer enters
// its element, below it unless asked otherwise, and goes on leave or press.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export const TOOLTIP_DELAY_MS = 420;
const GAP_PX = 7;

export interface TooltipProps {
  label: string;
  keys?: string[];
  above?: boolean;
  children: ComponentChildren;
}

export function Tooltip({ label, keys, above, children }: TooltipProps) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const hide = () => {
    clearTimeout(timer.current);
    setAt(null);
  };
  return (
    <span
      class="tooltip-anchor"
      ref={box}
      onPointerEnter={() => {
        clearTimeout(timer.current);
        timer.current = setTimeout(() => {
          const r = box.current?.getBoundingClientRect();
          if (r) setAt({ x: r.left + r.width / 2, y: above ? r.top - GAP_PX : r.bottom + GAP_PX });
        }, TOOLTIP_DELAY_MS);
      }}
      onPointerLeave={hide}
      onPointerDown={hide}
    >
      {children}
      {at && (
        <span class="tooltip" role="tooltip" data-above={String(!!above)} style={{ left: at.x + "px", top: at.y + "px" }}>
          {label}
          {keys?.map((k) => (
            <kbd key={k}>{k}</kbd>
          ))}
        </span>
      )}
    </span>
  );
}
