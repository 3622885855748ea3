// A small window over the page that the user can drag by its head. It keeps
// its size in page pixels and is zoomed with the window, and never leaves
// the viewport by less than 8 pixels. It moves itself, never the
// application window.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { floatScale, holdPosition } from "../lib/place";
import "../styles/place.css";

export interface Anchor {
  left: number;
  bottom: number;
}

export interface FloatingWindowProps {
  width: number;
  height: number;
  anchor: Anchor;
  title: string;
  icon?: ComponentChildren;
  extra?: ComponentChildren;
  bodyClass: string;
  footerLeft?: ComponentChildren;
  footerRight?: ComponentChildren;
  onClose(): void;
  children?: ComponentChildren;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

export function FloatingWindow(props: FloatingWindowProps) {
  const { width, height } = props;
  const [scale, setScale] = useState(() => floatScale(window.innerWidth, window.innerHeight));
  const hold = (at: { x: number; y: number }, s = scale) =>
    holdPosition(at, viewport(), { width: width * s, height: height * s });
  const [at, setAt] = useState(() => hold({ x: props.anchor.left, y: props.anchor.bottom + 6 }));
  const drag = useRef<{ dx: number; dy: number; pointer: number } | null>(null);

  useEffect(() => {
    const onResize = () => {
      const s = floatScale(window.innerWidth, window.innerHeight);
      setScale(s);
      setAt((p) => hold(p, s));
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [width, height]);

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    drag.current = { dx: e.clientX - at.x, dy: e.clientY - at.y, pointer: e.pointerId };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (d && d.pointer === e.pointerId) setAt(hold({ x: e.clientX - d.dx, y: e.clientY - d.dy }));
  };
  const endDrag = () => {
    drag.current = null;
  };

  return (
    <div
      class="float-window"
      role="dialog"
      aria-label={props.title}
      // Scaled from its top left corner, so its position stays in screen pixels.
      style={{
        left: at.x + "px",
        top: at.y + "px",
        width: width + "px",
        height: height + "px",
        transform: `scale(${scale})`,
        transformOrigin: "0 0",
      }}
    >
      <div
        class="float-head"
        title="按住这里可以拖这个小窗（拖的是它自己，不是整个窗口）"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <span class="float-grip" aria-hidden="true">
          ⠿
        </span>
        {props.icon}
        <span class="float-title">{props.title}</span>
        {props.extra}
        <button type="button" class="float-close" title="关闭" aria-label="关闭" onClick={props.onClose}>
          ×
        </button>
      </div>
      <div class={"float-body " + props.bodyClass}>{props.children}</div>
      <div class="float-foot">
        <div class="float-foot-side">{props.footerLeft}</div>
        <div class="float-gap" />
        <div class="float-foot-side">{props.footerRight}</div>
      </div>
    </div>
  );
}
