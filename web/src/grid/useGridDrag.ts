// The time grid's drag gestures on the page: pointer events in, previews
// out, and at the end either a draft for the root or a patch of the task.
// The arithmetic lives in lib/drag.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  beginCreate,
  beginMove,
  beginResize,
  dragTo,
  finishDrag,
  hitTest,
  type DragOutcome,
  type DragState,
  type GridGeometry,
  type Preview,
} from "../lib/drag";
import type { Task } from "../lib/types";

export interface GridDragOptions {
  // the element holding the day columns (class "tg-col")
  columns: () => HTMLElement | null;
  hourHeight: number;
  dayStarts: readonly number[];
  onOutcome(outcome: DragOutcome): void;
}

export function geometryOf(container: HTMLElement | null, hourHeight: number): GridGeometry | null {
  if (!container) return null;
  const cols = container.querySelectorAll<HTMLElement>(".tg-col");
  if (cols.length === 0) return null;
  const first = cols[0]!.getBoundingClientRect();
  const last = cols[cols.length - 1]!.getBoundingClientRect();
  return { left: first.left, right: last.right, columns: cols.length, top: first.top, hourHeight };
}

export function useGridDrag(options: GridDragOptions) {
  const [preview, setPreview] = useState<Preview | null>(null);
  const state = useRef<DragState | null>(null);
  const opts = useRef(options);
  opts.current = options;
  const stopRef = useRef<(() => void) | null>(null);

  const hit = (x: number, y: number) => {
    const g = geometryOf(opts.current.columns(), opts.current.hourHeight);
    return g ? hitTest(g, x, y) : null;
  };

  const start = useCallback((e: PointerEvent, s: DragState | null) => {
    if (!s) return;
    e.preventDefault();
    e.stopPropagation();
    state.current = s;
    setPreview(s.preview);
    document.body.dataset.dragging = "true";
    const move = (ev: PointerEvent) => {
      const h = hit(ev.clientX, ev.clientY);
      if (!h || !state.current) return;
      state.current = dragTo(state.current, h);
      setPreview(state.current.preview);
    };
    const end = (ev: PointerEvent) => {
      if (typeof ev.clientX === "number") move(ev);
      const done = state.current;
      stop();
      if (done) {
        const outcome = finishDrag(done, opts.current.dayStarts);
        if (outcome) opts.current.onOutcome(outcome);
      }
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      delete document.body.dataset.dragging;
      state.current = null;
      stopRef.current = null;
      setPreview(null);
    };
    stopRef.current = stop;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  }, []);

  useEffect(() => () => stopRef.current?.(), []);

  return {
    preview,
    startCreate: (e: PointerEvent) => start(e, beginCreate(hit(e.clientX, e.clientY))),
    startMove: (e: PointerEvent, task: Task, day: number) => {
      if (typeof task.startAt !== "number") return;
      start(e, beginMove({ id: task.id, startAt: task.startAt, endAt: task.endAt }, day, hit(e.clientX, e.clientY)));
    },
    startResize: (e: PointerEvent, task: Task, day: number) => {
      if (typeof task.startAt !== "number") return;
      start(e, beginResize({ id: task.id, startAt: task.startAt, endAt: task.endAt }, day, hit(e.clientX, e.clientY)));
    },
  };
}
