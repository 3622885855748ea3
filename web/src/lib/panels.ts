// Pure rules of the sidebar, the toolbar's controls and the right-hand lists.
import { clock } from "./layout";
import { dateRowText } from "./task_panel";
import type { View } from "./params";
import type { Task } from "./types";

const HOUR_MS = 3_600_000;

export function viewForDays(n: number): { view: View; days: number } {
  if (n <= 1) return { view: "day", days: 8 };
  if (n === 7) return { view: "week", days: 8 };
  return { view: "days", days: Math.min(14, Math.max(2, n)) };
}

// The day count typed into the view menu's field, limited to 2 to 14;
// nothing for text that is not a finite number.
export function typedDayCount(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(14, Math.max(2, Math.round(n)));
}

export function meetingsSoon(tasks: readonly Task[], hours: number, now: number): Task[] {
  return tasks.filter((t) => {
    if (!t.participants || t.participants.length === 0) return false;
    const end = t.endAt ?? t.startAt ?? 0;
    const start = t.startAt ?? 0;
    return end >= now && start <= now + hours * HOUR_MS;
  });
}

export const TASK_GROUPS: readonly { status: NonNullable<Task["status"]>; label: string }[] = [
  { status: "review", label: "待我处理" },
  { status: "doing", label: "进行中" },
  { status: "todo", label: "待开始" },
  { status: "done", label: "已完成" },
];

export function groupTasks(tasks: readonly Task[]): { label: string; tasks: Task[] }[] {
  return TASK_GROUPS.map((g) => ({ label: g.label, tasks: tasks.filter((t) => (t.status ?? "todo") === g.status) })).filter(
    (g) => g.tasks.length > 0,
  );
}

// A result may lie anywhere in time, so its line starts with the date, and
// with the year when that is not the present one.
export function searchResultLine(t: Task, now = Date.now()): string {
  if (typeof t.startAt !== "number") return "未安排时间";
  const year = new Date(t.startAt).getFullYear();
  let line = (year !== new Date(now).getFullYear() ? year + " 年 " : "") + dateRowText(t.startAt) + " " + clock(t.startAt);
  if (typeof t.endAt === "number") line += " – " + clock(t.endAt);
  if (t.note) line += " · " + Array.from(t.note).slice(0, 24).join("");
  return line;
}

export const ORIGIN_LABELS: Record<string, string> = { me: "我", agent: "agent", contact: "同事" };

export const SEARCH_DEBOUNCE_MS = 150;
