// Where the calendar grids put things: day columns, chip boxes, month bars
// and their lanes, per-day chips, wheel paging and menu placement.
import { addDays, sameDay, startOfDay, weekStart } from "./dates";
import type { Member, Task } from "./types";

const HALF_HOUR_MS = 1_800_000;

export const EVENT_COLORS: readonly { color: string; name: string }[] = [
  { color: "#ED201D", name: "红" },
  { color: "#D06B65", name: "鲑" },
  { color: "#FD7941", name: "橙" },
  { color: "#F4BE40", name: "琥珀" },
  { color: "#5ECC89", name: "绿" },
  { color: "#92E1C1", name: "浅绿" },
  { color: "#4CA8DF", name: "浅蓝" },
  { color: "#4986E8", name: "蓝" },
  { color: "#8A8BE1", name: "蓝紫" },
  { color: "#985DF6", name: "紫" },
  { color: "#B8B8B8", name: "灰" },
];

export const ACCENT = "var(--accent)";

export function eventColor(task: Task, members: readonly Member[]): string {
  if (task.color) return task.color;
  const m = task.assigneeId ? members.find((x) => x.id === task.assigneeId) : undefined;
  return m?.color || ACCENT;
}

const isWeekend = (d: Date) => d.getDay() === 0 || d.getDay() === 6;

export function timeGridDays(selected: Date, span: number, showWeekends: boolean): Date[] {
  const first = startOfDay(selected);
  const days = Array.from({ length: span }, (_, i) => addDays(first, i));
  return showWeekends ? days : days.filter((d) => !isWeekend(d));
}

export function timedChipsOn(tasks: readonly Task[], day: Date): Task[] {
  return tasks.filter((t) => !t.allDay && typeof t.startAt === "number" && sameDay(new Date(t.startAt), day));
}

export function tasksStartingOn(tasks: readonly Task[], day: Date): Task[] {
  return tasks.filter((t) => typeof t.startAt === "number" && sameDay(new Date(t.startAt), day));
}

// Minutes from 00:00 of the day that starts at `dayStart` to an instant, as
// its clock reads them; each later day adds 1440. The hour rows read 00:00
// to 23:00 on every day, also on the days the clocks change, which have 23
// or 25 hours: counted in milliseconds since midnight, everything after the
// change would sit an hour off its row.
export function wallMinutes(instant: number, dayStart: number): number {
  const d = new Date(instant);
  const clockMinutes = d.getHours() * 60 + d.getMinutes() + d.getSeconds() / 60 + d.getMilliseconds() / 60_000;
  return dayDiff(new Date(dayStart), d) * 1440 + clockMinutes;
}

// The instant whose clock reads `minute` minutes after 00:00 of the day that
// starts at `dayStart` (1440 is the next day's 00:00). A reading the clocks
// skip gives the instant an hour later; one they repeat, the first.
export function atWallMinute(dayStart: number, minute: number): number {
  const d = new Date(dayStart);
  d.setHours(0, minute, 0, 0);
  return d.getTime();
}

// Top and height in pixels of a span drawn in a day's column, with the hour
// rows' clock times.
function rowSpan(startAt: number, endAt: number, dayStart: number, hourHeight: number) {
  const top = wallMinutes(startAt, dayStart);
  return { top: (top / 60) * hourHeight, height: ((wallMinutes(endAt, dayStart) - top) / 60) * hourHeight };
}

export function chipBox(startAt: number, endAt: number | null | undefined, dayStart: number, hourHeight: number) {
  const span = rowSpan(startAt, endAt ?? startAt + HALF_HOUR_MS, dayStart, hourHeight);
  return { top: span.top, height: Math.max(12, span.height - 3) };
}

// The new event being drafted: as a chip, without the gap below it.
export function draftBox(startAt: number, endAt: number, dayStart: number, hourHeight: number) {
  const span = rowSpan(startAt, endAt, dayStart, hourHeight);
  return { top: span.top, height: Math.max(12, span.height) };
}

export function nowLineTop(now: number, dayStart: number, hourHeight: number): number {
  return (wallMinutes(now, dayStart) / 60) * hourHeight;
}

// Whole calendar days from a to b (both local), safe across clock changes.
export function dayDiff(a: Date, b: Date): number {
  return Math.round((startOfDay(b).getTime() - startOfDay(a).getTime()) / 86_400_000);
}

export function monthFirstDay(selected: Date, weekStartDay: number): Date {
  return weekStart(new Date(selected.getFullYear(), selected.getMonth(), 1), weekStartDay);
}

export const MAX_LANES = 3;
export const LANE_PX = 18;

export interface Bar {
  task: Task;
  first: number;
  last: number;
  lane: number;
  cutLeft: boolean;
  cutRight: boolean;
}

const endOf = (t: Task) => (typeof t.endAt === "number" ? t.endAt : t.startAt!);

export function isMultiDay(t: Task): boolean {
  return typeof t.startAt === "number" && dayDiff(new Date(t.startAt), new Date(endOf(t))) > 0;
}

export function rowBars(tasks: readonly Task[], rowStart: Date): { bars: Bar[]; lanes: number; overflow: number } {
  const rowEnd = addDays(rowStart, 7);
  const startDate = (t: Task) => startOfDay(new Date(t.startAt!));
  const endDate = (t: Task) => startOfDay(new Date(endOf(t)));
  const candidates = tasks
    .filter((t) => isMultiDay(t) && startDate(t) < rowEnd && endDate(t) >= rowStart)
    .sort((a, b) => startDate(a).getTime() - startDate(b).getTime() || endDate(b).getTime() - endDate(a).getTime());
  const laneEnds: number[] = [];
  const bars: Bar[] = [];
  let overflow = 0;
  for (const task of candidates) {
    const first = Math.max(0, dayDiff(rowStart, startDate(task)));
    const last = Math.min(6, dayDiff(rowStart, endDate(task)));
    if (last < 0 || first > 6) continue;
    let lane = laneEnds.findIndex((end) => end < first);
    if (lane < 0) {
      if (laneEnds.length >= MAX_LANES) {
        overflow++;
        continue;
      }
      lane = laneEnds.length;
      laneEnds.push(last);
    } else laneEnds[lane] = last;
    bars.push({ task, first, last, lane, cutLeft: startDate(task) < rowStart, cutRight: endDate(task) >= rowEnd });
  }
  return { bars, lanes: laneEnds.length, overflow };
}

export const DAY_CHIPS = 3;

export function dayChips(tasks: readonly Task[], day: Date): { shown: Task[]; more: number } {
  const single = tasks.filter(
    (t) => typeof t.startAt === "number" && sameDay(new Date(t.startAt), day) && sameDay(new Date(endOf(t)), day),
  );
  return { shown: single.slice(0, DAY_CHIPS), more: Math.max(0, single.length - DAY_CHIPS) };
}

export const WHEEL_SETTLE_MS = 140;
export const DEFAULT_ROW_PX = 126;

// Whole weeks a settled wheel offset pages by, and the offset left over.
export function settleWheel(offset: number, rowHeight: number): { weeks: number; offset: number } {
  const h = rowHeight > 0 ? rowHeight : DEFAULT_ROW_PX;
  const weeks = Math.round(offset / h) || 0;
  return { weeks, offset: offset - weeks * h };
}

const EDGE = 8;

// Keeps a laid-out menu inside the window: flipped left or up when it would
// come within 8 px of the right or bottom edge, never nearer the left or top.
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  let left = x;
  let top = y;
  if (left + w > winW - EDGE) left -= w;
  if (top + h > winH - EDGE) top -= h;
  return { left: Math.max(EDGE, left), top: Math.max(EDGE, top) };
}

const pad2 = (n: number) => String(n).padStart(2, "0");
export const clock = (instant: number) => {
  const d = new Date(instant);
  return pad2(d.getHours()) + ":" + pad2(d.getMinutes());
};

export function chipTimes(t: Task): string {
  const end = t.endAt ?? t.startAt! + HALF_HOUR_MS;
  return clock(t.startAt!) + " – " + clock(end);
}

export function chipTooltip(t: Task): string {
  const end = t.endAt ?? t.startAt! + HALF_HOUR_MS;
  return t.title + " " + clock(t.startAt!) + "–" + clock(end);
}
