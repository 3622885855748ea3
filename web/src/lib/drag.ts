// The arithmetic of the time grid's drag gestures (create, move, resize).
// The grids feed it pointer positions and get back a preview and, when the
// pointer lets go, what to do; nothing here touches the page. A minute of
// the grid is a minute on the clock, as the hour rows read, also on the days
// the clocks change.
import { startOfDay } from "./dates";
import { atWallMinute, wallMinutes } from "./layout";

export const SNAP_MIN = 15;
export const DAY_MIN = 1440;
const MINUTE_MS = 60_000;

export type DragKind = "create" | "move" | "resize";

export interface GridGeometry {
  // left edge of the first day column and right edge of the last, in px
  left: number;
  right: number;
  columns: number;
  // top of the hour area (00:00) in px
  top: number;
  hourHeight: number;
}

export interface Hit {
  day: number;
  minute: number;
}

export interface Preview {
  kind: DragKind;
  taskId: string | null;
  day: number;
  start: number;
  end: number;
}

export interface DragState {
  kind: DragKind;
  taskId: string | null;
  startDay: number;
  grab: number;
  length: number;
  moved: boolean;
  preview: Preview;
}

export type DragOutcome =
  | { kind: "create"; startAt: number; endAt: number }
  | { kind: "move"; taskId: string; startAt: number; endAt: number }
  | { kind: "resize"; taskId: string; endAt: number };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function snap(minute: number): number {
  return clamp(Math.round(minute / SNAP_MIN) * SNAP_MIN, 0, DAY_MIN);
}

export function hitTest(g: GridGeometry, x: number, y: number): Hit | null {
  if (g.columns <= 0 || g.hourHeight <= 0) return null;
  const width = (g.right - g.left) / g.columns;
  const raw = width > 0 ? Math.floor((x - g.left) / width) : 0;
  const day = clamp(raw, 0, g.columns - 1);
  const minute = clamp(((y - g.top) / g.hourHeight) * 60, 0, DAY_MIN);
  return { day, minute };
}

// Minutes since local midnight of an instant, and a task's length in minutes.
export function minuteOfDay(instant: number): number {
  const d = new Date(instant);
  return d.getHours() * 60 + d.getMinutes();
}

export function taskLength(startAt: number, endAt: number | null | undefined): number {
  const end = endAt ?? startAt + 30 * MINUTE_MS;
  return Math.max(SNAP_MIN, Math.round((end - startAt) / MINUTE_MS));
}

export function beginCreate(hit: Hit | null): DragState | null {
  if (!hit) return null;
  const start = snap(hit.minute);
  const preview: Preview = { kind: "create", taskId: null, day: hit.day, start, end: Math.min(start + SNAP_MIN, DAY_MIN) };
  return { kind: "create", taskId: null, startDay: hit.day, grab: 0, length: 0, moved: false, preview };
}

export interface TaskSpan {
  id: string;
  startAt: number;
  endAt?: number | null;
}

export function beginMove(task: TaskSpan, day: number, hit: Hit | null): DragState {
  const start = minuteOfDay(task.startAt);
  const length = taskLength(task.startAt, task.endAt);
  const grab = hit ? hit.minute - start : length / 2;
  const preview: Preview = { kind: "move", taskId: task.id, day, start, end: start + length };
  return { kind: "move", taskId: task.id, startDay: day, grab, length, moved: false, preview };
}

export function beginResize(task: TaskSpan, day: number, hit: Hit | null): DragState {
  const start = minuteOfDay(task.startAt);
  // Where the chip's end is drawn: the clock time of the end, counted from
  // the start's day.
  const endAt = task.endAt ?? task.startAt + 30 * MINUTE_MS;
  const rawEnd = Math.floor(wallMinutes(endAt, startOfDay(new Date(task.startAt)).getTime()));
  const end = clamp(rawEnd, start + SNAP_MIN, DAY_MIN);
  const grab = hit ? hit.minute - end : 0;
  const preview: Preview = { kind: "resize", taskId: task.id, day, start, end };
  return { kind: "resize", taskId: task.id, startDay: day, grab, length: end - start, moved: false, preview };
}

export function dragTo(state: DragState, hit: Hit): DragState {
  const p = state.preview;
  if (state.kind === "create") {
    const m = snap(hit.minute);
    const s = p.start;
    const preview = { ...p, start: Math.min(s, m), end: Math.max(s + SNAP_MIN, m) };
    return { ...state, moved: state.moved || m !== s, preview };
  }
  if (state.kind === "move") {
    const start = clamp(snap(hit.minute - state.grab), 0, DAY_MIN - state.length);
    const moved = state.moved || hit.day !== state.startDay || start !== p.start;
    return { ...state, moved, preview: { ...p, day: hit.day, start, end: start + state.length } };
  }
  const end = clamp(snap(hit.minute - state.grab), p.start + SNAP_MIN, DAY_MIN);
  return { ...state, moved: state.moved || end !== p.end, preview: { ...p, end } };
}

// What a finished gesture asks for; nothing when the pointer never moved.
// `dayStarts` holds the start instant of each day column.
export function finishDrag(state: DragState, dayStarts: readonly number[]): DragOutcome | null {
  if (!state.moved || dayStarts.length === 0) return null;
  const p = state.preview;
  const base = dayStarts[p.day] ?? dayStarts[0]!;
  const at = (minute: number) => atWallMinute(base, minute);
  if (state.kind === "create") return { kind: "create", startAt: at(p.start), endAt: at(Math.min(p.end, DAY_MIN)) };
  // A move keeps the task's length in time, even when it leaves or enters
  // a day whose clocks change.
  if (state.kind === "move") {
    const startAt = at(p.start);
    return { kind: "move", taskId: state.taskId!, startAt, endAt: startAt + (p.end - p.start) * MINUTE_MS };
  }
  return { kind: "resize", taskId: state.taskId!, endAt: at(p.end) };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

// "HH:MM" of a minute within the day; 1440 reads 00:00.
export function minuteLabel(minute: number): string {
  const m = ((Math.round(minute) % DAY_MIN) + DAY_MIN) % DAY_MIN;
  return pad2(Math.floor(m / 60)) + ":" + pad2(m % 60);
}

export function previewLabel(p: Preview): string {
  return minuteLabel(p.start) + " – " + minuteLabel(p.end);
}
