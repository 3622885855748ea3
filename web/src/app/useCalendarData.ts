// The calendar's data: members, task rows of the loaded range and the starts
// taken out of its repeating tasks, loaded together whenever the range, the
// signed-in user or the reload counter changes. A later load supersedes an earlier one, whose answer is dropped;
// a failed load keeps the old data under its error text.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { addDays } from "../lib/dates";
import { errorText } from "../lib/errors";
import { isUnauthorized } from "../lib/request";
import type { Member, TakenOut, Task } from "../lib/types";

export interface CalendarData {
  members: Member[];
  tasks: Task[];
  takenOut: TakenOut[];
  loadError: string | null;
  reloadCount: number;
  reload(): void;
}

export function useCalendarData(rangeStart: number, rangeDays: number, userId: string | null, onUnauthorized: () => void): CalendarData {
  const [members, setMembers] = useState<Member[]>([]);
  const [tasks, setTasks] = useState<Task[]>([]);
  const [takenOut, setTakenOut] = useState<TakenOut[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reloadCount, setReloadCount] = useState(0);
  const loadSeq = useRef(0);
  const unauthorized = useRef(onUnauthorized);
  unauthorized.current = onUnauthorized;

  useEffect(() => {
    const seq = ++loadSeq.current;
    const to = addDays(new Date(rangeStart), rangeDays).getTime();
    Promise.all([api.members(), api.tasksInRange(rangeStart, to), api.takenOutInRange(rangeStart, to)])
      .then(([m, t, out]) => {
        if (seq !== loadSeq.current) return;
        setMembers(Array.isArray(m) ? m : []);
        setTasks(Array.isArray(t) ? t : []);
        setTakenOut(Array.isArray(out) ? out : []);
        setLoadError(null);
      })
      .catch((e) => {
        if (seq !== loadSeq.current) return;
        if (isUnauthorized(e)) unauthorized.current();
        else setLoadError(errorText(e));
      });
  }, [rangeStart, rangeDays, reloadCount, userId]);

  const reload = useCallback(() => setReloadCount((n) => n + 1), []);
  return { members, tasks, takenOut, loadError, reloadCount, reload };
}
