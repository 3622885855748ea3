// Reminders and inbox texts of the application root: pure, so the timers
// around them stay thin.
import { hhmm } from "./dates";
import type { NotifyPrefs } from "./storage";
import type { Task } from "./types";
import type { InboxEvent } from "./client";

export interface Reminder {
  key: string;
  title: string;
  body: string;
}

export function dueReminders(
  tasks: readonly Task[],
  prefs: NotifyPrefs,
  sent: Readonly<Record<string, number>>,
  now: number,
): Reminder[] {
  if (new Date(now).getHours() < 7) return [];
  const due: Reminder[] = [];
  for (const task of tasks) {
    if (task.allDay || task.status === "done" || task.startAt === null || task.startAt === undefined) continue;
    const start = task.startAt;
    const meeting = (task.participants ?? []).length > 0;
    if (meeting ? !prefs.meetingOn : !prefs.eventOn) continue;
    const fire = start - (meeting ? prefs.meetingLead : prefs.eventLead) * 60_000;
    const key = task.id + "@" + fire;
    if (now < fire || now - start > 300_000 || key in sent) continue;
    const minutes = Math.round((start - now) / 60_000);
    let body = hhmm(new Date(start)) + " 开始 · " + (minutes > 0 ? "还有 " + minutes + " 分钟" : "马上开始");
    if (meeting && task.meetingNo) body += " · 会议号 " + task.meetingNo;
    due.push({ key, title: task.title || "（无标题活动）", body });
  }
  return due;
}

export const REMINDERS_PER_HOUR = 6;

// How many of the due reminders may go out now, given the send times of the
// last hour.
export function reminderAllowance(sentLastHour: number): number {
  return Math.max(0, REMINDERS_PER_HOUR - sentLastHour);
}

export function inboxEventText(e: InboxEvent): string {
  const who = e.email ?? "";
  const title = e.title ? "「" + e.title + "」" : "";
  const accepted = e.status === "accepted";
  if (e.kind === "taskDecided") return accepted ? who + " 答应了参加" + title : who + " 婉拒了" + title;
  if (e.kind === "joinDecided") return accepted ? who + " 同意加入你的工作区" : who + " 婉拒了加入工作区";
  const body = e.body ? "：" + Array.from(e.body).slice(0, 60).join("") : "";
  if (e.action === "accept") return who + " 回邮件说会去" + title + body;
  if (e.action === "decline") return who + " 回邮件说来不了" + title + body;
  return who + " 回了一封邮件" + title + body;
}
