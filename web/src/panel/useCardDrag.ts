// The floating card's head drags sideways and docks past the middle.
import { useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import { docksOnRelease } from "../lib/task_panel";

export function useCardDrag(card: RefObject<HTMLDivElement>, dock: () => void) {
  const [dragX, setDragX] = useState(0);
  const drag = useRef<{ x: number; right: number; pointer: number } | null>(null);
  const onPointerUp = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    setDragX(0);
    if (docksOnRelease(d.right, e.clientX - d.x, window.innerWidth)) dock();
  };
  const headHandlers = {
    onPointerDown: (e: PointerEvent) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest("button") || !card.current) return;
      drag.current = { x: e.clientX, right: card.current.getBoundingClientRect().right, pointer: e.pointerId };
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    },
    onPointerMove: (e: PointerEvent) => {
      if (drag.current?.pointer === e.pointerId) setDragX(e.clientX - drag.current.x);
    },
    onPointerUp,
    onPointerCancel: onPointerUp,
  };
  return { dragX, headHandlers };
}
