// Values the application root derives from its state: the loaded range, the
// expanded repeating tasks and the member filter.
import { addDays, addMonthsClamped, startOfDay } from "./dates";
import { expandOccurrences } from "./recurrence";
import type { View } from "./params";
import type { Member, TakenOut, Task } from "./types";

export const EXPANSION_WINDOW_MS = 5_184_000_000;

export function spanDays(view: View, days: number): number {
  if (view === "day") return 1;
  if (view === "days") return days;
  return 7;
}

export interface Range {
  start: Date;
  days: number;
}

export function visibleRange(selected: Date, view: View, days: number): Range {
  if (view === "month") {
    const first = new Date(selected.getFullYear(), selected.getMonth(), 1);
    return { start: addDays(first, -first.getDay()), days: 42 };
  }
  return { start: startOfDay(selected), days: spanDays(view, days) };
}

export function rangeEnd(range: Range): Date {
  return addDays(range.start, range.days);
}

// The occurrences of the repeating tasks around the selected day, without
// those the server reports taken out and those whose detached copy is loaded.
export function expandTasks(tasks: readonly Task[], selected: Date, takenOut: readonly TakenOut[] = []): Task[] {
  if (!tasks.some((t) => t.recurringRule)) return tasks as Task[];
  const center = startOfDay(selected).getTime();
  const from = center - EXPANSION_WINDOW_MS;
  const to = center + EXPANSION_WINDOW_MS;
  const out: Task[] = [];
  for (const task of tasks) {
    if (!task.recurringRule) {
      out.push(task);
      continue;
    }
    const detached = new Set<number>(takenOut.find((row) => row.taskId === task.id)?.starts ?? []);
    for (const t of tasks) {
      if (t.recurrenceParent === task.id && t.recurrenceOccurrence !== null && t.recurrenceOccurrence !== undefined)
        detached.add(t.recurrenceOccurrence);
    }
    for (const occ of expandOccurrences(task, from, to, detached)) {
      out.push({ ...task, id: occ.id, startAt: occ.startAt, endAt: occ.endAt });
    }
  }
  return out;
}

// Whether a member's schedule shows is this page's own choice, kept in its
// hidden list; the server's `visible` flag is not consulted, because the
// events are filtered by that list alone and the switch must say what the
// calendar shows (a member stored as hidden would otherwise read "hidden"
// beside its events, and no click could change it).
export function membersWithVisibility(members: readonly Member[], hidden: readonly string[]): Member[] {
  return members.map((m) => ({ ...m, visible: !hidden.includes(m.id) }));
}

export function visibleTasks(tasks: readonly Task[], members: readonly Member[], hidden: readonly string[]): Task[] {
  if (hidden.length === 0) return tasks as Task[];
  const hiddenIds = new Set(hidden);
  const hiddenColours = new Set(
    members.filter((m) => hiddenIds.has(m.id) && m.color).map((m) => m.color.toLowerCase()),
  );
  return tasks.filter(
    (t) => !(t.assigneeId && hiddenIds.has(t.assigneeId)) && !(t.color && hiddenColours.has(t.color.toLowerCase())),
  );
}

export function isOccurrenceId(id: string): boolean {
  return id.includes("@");
}

// The series id and the start of an occurrence id ("<task id>@<start ms>").
export function splitOccurrenceId(id: string): { seriesId: string; start: number } | null {
  const at = id.lastIndexOf("@");
  if (at < 0) return null;
  const start = Number(id.slice(at + 1));
  return Number.isFinite(start) ? { seriesId: id.slice(0, at), start } : null;
}

// Start and end of a new event from "创建活动": the next hour today, else 09:00.
export function newEventSlot(selected: Date, now: Date = new Date()): { startAt: number; endAt: number } {
  const sameDay =
    selected.getFullYear() === now.getFullYear() &&
    selected.getMonth() === now.getMonth() &&
    selected.getDate() === now.getDate();
  const hour = sameDay ? Math.min(now.getHours() + 1, 22) : 9;
  const start = startOfDay(selected);
  start.setHours(hour);
  return { startAt: start.getTime(), endAt: start.getTime() + 3_600_000 };
}

// Paging by the previous/next buttons and the keys J and K.
export function pageDay(selected: Date, view: View, days: number, direction: 1 | -1): Date {
  if (view === "month") return addMonthsClamped(selected, direction);
  return addDays(selected, direction * spanDays(view, days));
}
