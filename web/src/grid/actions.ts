// What the grids, their menus and the palette do to tasks. An occurrence id
// ("<series>@<start>") names no row on the server, so moves and resizes
// first detach that one occurrence, and colour and delete act on the whole
// series once the user has agreed.
import { api } from "../lib/client";
import { splitOccurrenceId } from "../lib/calendar";
import type { Task } from "../lib/types";
import { EventClipboard } from "./clipboard";

const HALF_HOUR_MS = 1_800_000;
export const SERIES_CONFIRM = "这是重复活动里的一次。要对整个重复系列都这样做吗？";

type Json = Record<string, unknown>;

// Leaves out what the task does not carry: the server takes a missing field
// as its default, not a null.
function compact(body: Json): Json {
  return Object.fromEntries(Object.entries(body).filter(([, v]) => v !== null && v !== undefined));
}

// Changes a task's times; an occurrence becomes a detached copy first.
export async function patchTimes(id: string, patch: { startAt?: number; endAt?: number }): Promise<void> {
  const occ = splitOccurrenceId(id);
  if (!occ) {
    await api.patchTask(id, patch);
    return;
  }
  const copy = await api.detachOccurrence(occ.seriesId, occ.start);
  await api.patchTask(copy.id, patch);
}

// The row a colour change or delete acts on: the task itself, or its series
// after a confirm; nothing when the user declines.
export function seriesTarget(id: string, ask: (text: string) => boolean = (t) => window.confirm(t)): string | null {
  const occ = splitOccurrenceId(id);
  if (!occ) return id;
  return ask(SERIES_CONFIRM) ? occ.seriesId : null;
}

export async function setColor(id: string, color: string): Promise<void> {
  const target = seriesTarget(id);
  if (target) await api.patchTask(target, { color });
}

export async function deleteTask(id: string): Promise<boolean> {
  const target = seriesTarget(id);
  if (!target) return false;
  await api.deleteTask(target);
  return true;
}

export async function cutTask(task: Task): Promise<void> {
  const target = seriesTarget(task.id);
  if (!target) return;
  EventClipboard.write(task);
  await api.deleteTask(target);
}

export function copyTask(task: Task): void {
  EventClipboard.write(task);
}

export async function duplicateTask(task: Task): Promise<boolean> {
  if (typeof task.startAt !== "number") return false;
  const length = typeof task.endAt === "number" ? task.endAt - task.startAt : HALF_HOUR_MS;
  await api.createTask(
    compact({
      title: task.title,
      note: task.note,
      startAt: task.startAt,
      endAt: task.startAt + length,
      allDay: task.allDay,
      kind: task.kind,
      assigneeId: task.assigneeId,
      color: task.color,
      origin: "me",
    }),
  );
  return true;
}

export async function createAt(slot: number): Promise<void> {
  await api.createTask({ title: "新活动", startAt: slot, endAt: slot + HALF_HOUR_MS, allDay: false, origin: "me" });
}

export async function pasteAt(slot: number): Promise<boolean> {
  const t = EventClipboard.read();
  if (!t || typeof t.startAt !== "number" || typeof t.endAt !== "number") return false;
  await api.createTask(
    compact({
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
