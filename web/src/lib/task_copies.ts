// New tasks the page makes out of a task it holds. What the task does not
// carry is left out of the body: the server takes a missing field as its
// default, not a null.
import type { NewTask } from "./bodies";
import { api } from "./client";
import { HALF_HOUR_MS } from "./task_panel";
import type { Task } from "./types";

// The body with its null and undefined values left out.
export function compact<T extends object>(body: { [K in keyof T]: T[K] | null | undefined }): T {
  return Object.fromEntries(Object.entries(body).filter(([, v]) => v !== null && v !== undefined)) as T;
}

// A copy at the task's own times, half an hour long when it has no end;
// false, and nothing written, for a task without a start.
export async function duplicateTask(task: Task): Promise<boolean> {
  if (typeof task.startAt !== "number") return false;
  const length = typeof task.endAt === "number" ? task.endAt - task.startAt : HALF_HOUR_MS;
  await api.createTask(
    compact<NewTask>({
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
