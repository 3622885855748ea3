// The task panel's updates: one after the other, each carrying the version
// of the task it was made on, so the server refuses an update of a task
// that someone else changed meanwhile instead of overwriting their change.
// The version moves on with each answer and with each reload that shows a
// newer task. Each update answers whether the server took it.
import { useRef } from "preact/hooks";
import type { TaskPatch } from "../lib/bodies";
import { api } from "../lib/client";
import type { Task } from "../lib/types";

export function usePatches(task: Task | null, onDone: () => void, onFail: (e: unknown) => void): (body: TaskPatch) => Promise<boolean> {
  const version = useRef<number | undefined>(undefined);
  const shown = task?.version;
  if (typeof shown === "number" && (version.current === undefined || shown > version.current)) version.current = shown;
  const queue = useRef<Promise<boolean>>(Promise.resolve(true));
  const latest = useRef({ onDone, onFail });
  latest.current = { onDone, onFail };

  return (body) => {
    if (!task) return Promise.resolve(false);
    const send = async () => {
      const seen = version.current;
      try {
        const answer = await api.patchTask(task.id, seen === undefined ? body : { ...body, baseVersion: seen });
        if (typeof answer?.version === "number") version.current = answer.version;
        latest.current.onDone();
        return true;
      } catch (e) {
        latest.current.onFail(e);
        return false;
      }
    };
    queue.current = queue.current.then(send);
    return queue.current;
  };
}
