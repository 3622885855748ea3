// What the grids, their menus, the task list and the palette do to tasks.
// An occurrence id ("<series>@<start>") names no row on the server: once the
// user has said whether an action is for that one occurrence or for the
// whole series, the occurrence is detached into a copy of its own and the
// action done to the copy, or the action is done to the series, a change of
// times shifting every occurrence alike.
import type { OccurrenceScope, TaskAction } from "../lib/app_state";
import type { NewTask, TaskPatch } from "../lib/bodies";
import { api } from "../lib/client";
import { splitOccurrenceId } from "../lib/calendar";
import { compact } from "../lib/task_copies";
import { HALF_HOUR_MS } from "../lib/task_panel";
import type { Task } from "../lib/types";
import { EventClipboard } from "./clipboard";

// Does the action to the task row `id`; answers the id to open for "open".
export async function runAction(id: string, action: TaskAction): Promise<string | null> {
  switch (action.kind) {
    case "open":
      return id;
    case "times":
      await api.patchTask(id, compact<TaskPatch>({ startAt: action.startAt, endAt: action.endAt }));
      return null;
    case "color":
      await api.patchTask(id, { color: action.color });
      return null;
    case "cut":
      EventClipboard.write(action.task);
      await api.deleteTask(id);
      return null;
    case "delete":
      await api.deleteTask(id);
      return null;
  }
}

// The series' own times moved as the occurrence starting at `start` was:
// the start by the same shift, the end so the length is the new length.
export function shiftedSeriesTimes(
  series: Task,
  start: number,
  times: { startAt?: number; endAt?: number },
): { startAt?: number; endAt?: number } {
  const seriesStart = series.startAt ?? start;
  const newStart = times.startAt ?? start;
  const movedStart = seriesStart + (newStart - start);
  const out: { startAt?: number; endAt?: number } = {};
  if (times.startAt !== undefined) out.startAt = movedStart;
  if (times.endAt !== undefined) out.endAt = movedStart + (times.endAt - newStart);
  return out;
}

// Does the action to one occurrence of `series`, or to the series itself;
// answers the id to open for "open".
export async function runOnOccurrence(
  series: Task,
  occurrenceId: string,
  action: TaskAction,
  scope: OccurrenceScope,
): Promise<string | null> {
  const occ = splitOccurrenceId(occurrenceId);
  if (!occ) return runAction(occurrenceId, action);
  if (scope === "one") {
    const copy = await api.detachOccurrence(occ.seriesId, occ.start);
    return runAction(copy.id, action);
  }
  if (action.kind === "times") return runAction(series.id, { kind: "times", ...shiftedSeriesTimes(series, occ.start, action) });
  return runAction(series.id, action);
}

export function copyTask(task: Task): void {
  EventClipboard.write(task);
}

export async function createAt(slot: number): Promise<void> {
  await api.createTask({ title: "新活动", startAt: slot, endAt: slot + HALF_HOUR_MS, allDay: false, origin: "me" });
}

export async function pasteAt(slot: number): Promise<boolean> {
  const t = EventClipboard.read();
  if (!t || typeof t.startAt !== "number" || typeof t.endAt !== "number") return false;
  await api.createTask(
    compact<NewTask>({
      title: t.title,
      note: t.note,
      allDay: t.allDay,
      kind: t.kind,
      assigneeId: t.assigneeId,
      color: t.color,
      origin: "me",
      startAt: slot,
      endAt: slot + (t.endAt - t.startAt),
    }),
  );
  return true;
}
