// The page-wide clipboard of the grids: at most one task, in memory only
// (never the system clipboard, never storage), with a subscription so menus
// can enable "粘贴活动" exactly while it holds one.
import { useEffect, useState } from "preact/hooks";
import type { Task } from "../lib/types";

let held: Task | null = null;
const listeners = new Set<(t: Task | null) => void>();

export const EventClipboard = {
  read: (): Task | null => held,
  write(task: Task | null): void {
    held = task ? { ...task } : null;
    for (const fn of listeners) fn(held);
  },
  subscribe(fn: (t: Task | null) => void): () => void {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
};

export function useClipboard(): Task | null {
  const [task, setTask] = useState(EventClipboard.read());
  useEffect(() => EventClipboard.subscribe(setTask), []);
  return task;
}
