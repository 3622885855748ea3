// The task panel's texts and decisions that need no page: the span it shows,
// the title edit's outcome, participant lists, whom an invitation round
// reaches, meeting links and the labels of statuses and sources.
import type { Member, Task } from "./types";

export const HALF_HOUR_MS = 1_800_000;

const WEEKDAY_CHARS = ["日", "一", "二", "三", "四", "五", "六"];

export function shownSpan(startAt: number | null | undefined, endAt: number | null | undefined, now: number) {
  const start = startAt ?? now;
  return { start, end: endAt ?? start + HALF_HOUR_MS };
}

export function durationText(start: number, end: number): string {
  const minutes = Math.max(0, Math.round((end - start) / 60_000));
  if (minutes < 60) return minutes + " 分钟";
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h + " 小时" + (m === 0 ? "" : " " + m + " 分钟");
}

export function dateRowText(start: number): string {
  const d = new Date(start);
  return `${d.getMonth() + 1} 月 ${d.getDate()} 日 周${WEEKDAY_CHARS[d.getDay()]}`;
}

// What ending a title edit sends: the trimmed text, or nothing when it is
// blank (the old title comes back) or unchanged.
export function titleToSend(typed: string, current: string): string | null {
  const title = typed.trim();
  return title === "" || title === current ? null : title;
}

export function toggleParticipant(participants: readonly string[], id: string): string[] {
  return participants.includes(id) ? participants.filter((p) => p !== id) : [...participants, id];
}

// Members with a chip: all that are not deleted, and deleted ones still taking part.
export function participantChips(members: readonly Member[], participants: readonly string[]): Member[] {
  return members.filter((m) => !m.deleted || participants.includes(m.id));
}

export function pickerMatches(
  members: readonly Member[],
  text: string,
  participants: readonly string[],
  picked: readonly string[],
): Member[] {
  const needle = text.trim().toLowerCase();
  if (needle === "") return [];
  return members
    .filter((m) => !m.deleted && !participants.includes(m.id) && !picked.includes(m.id))
    .filter((m) => m.displayName.toLowerCase().includes(needle))
    .slice(0, 6);
}

export interface TaskInvite {
  id: string;
  inviteeName?: string | null;
  email?: string | null;
  status?: string;
  replies?: { id: string; fromEmail?: string; body?: string }[];
}

// Participants to invite, in list order: known members who are neither the
// signed-in user nor anyone already invited (by name, whatever the status).
export function inviteTargets(
  participants: readonly string[],
  members: readonly Member[],
  myName: string,
  invites: readonly TaskInvite[],
): Member[] {
  const invited = new Set(invites.map((i) => i.inviteeName ?? ""));
  const out: Member[] = [];
  for (const id of participants) {
    const m = members.find((x) => x.id === id);
    if (!m || m.displayName === myName || invited.has(m.displayName)) continue;
    out.push(m);
  }
  return out;
}

export const NOBODY_TO_INVITE = "没有需要通知的人了（自己不用邀请）";

// A refusal reads "<reason> —— <more>". The more is cut when it only
// restates or locates the reason (a request path, a rule), and kept when it
// is the advice: the server's advice always says what to do first ("先…"),
// and the reason alone would leave the user stuck.
export function inviteFailureNote(message: string): string {
  if (message.includes("422") || message.includes("404")) return "邀请没发出去：应用还是旧版本，重启一下就好";
  const dash = message.indexOf("—");
  if (dash < 0) return message.trim();
  const tail = message.slice(dash).replace(/^[—\s]+/, "");
  return tail.startsWith("先") ? message.trim() : message.slice(0, dash).trim();
}

export const AGENT_EMAIL_SUFFIX = "@agent.local";

export function inviteeLabel(invite: TaskInvite): string {
  if (invite.inviteeName) return invite.inviteeName;
  const email = invite.email ?? "";
  return email.endsWith(AGENT_EMAIL_SUFFIX) ? "（agent）" : email;
}

export function inviteStatusLabel(status: string | undefined): string {
  if (status === "pending") return "等确认";
  if (status === "accepted") return "已参加";
  if (status === "revoked") return "已撤回";
  return "已婉拒";
}

export function meetingNoFromUrl(url: string): string {
  const m = /\/[js]\/(\d{6,})/.exec(url);
  return m ? m[1]!.slice(0, 12) : "";
}

export const MEETING_LINK_ERROR = "会议链接要以 http:// 或 https:// 开头";

// A pasted meeting link as it is sent, or nothing for a cancelled or blank answer.
export function meetingLinkPatch(answer: string | null): { meetingUrl: string; meetingNo: string } | "bad" | null {
  if (answer === null) return null;
  const url = answer.trim();
  if (url === "") return null;
  if (!/^https?:\/\//i.test(url)) return "bad";
  return { meetingUrl: url, meetingNo: meetingNoFromUrl(url) };
}

export const STATUSES: { value: NonNullable<Task["status"]>; label: string }[] = [
  { value: "todo", label: "待开始" },
  { value: "doing", label: "进行中" },
  { value: "review", label: "待我处理" },
  { value: "done", label: "已完成" },
];

export function sourceLabel(origin: Task["origin"]): string {
  return origin === "agent" ? "agent" : origin === "contact" ? "同事" : "我";
}

export const hasPlace = (task: Pick<Task, "lng" | "lat">) =>
  typeof task.lng === "number" && typeof task.lat === "number";

// A floating card dragged sideways docks when released with its right edge
// (moved by the drag) past the window's middle; a plain click docks it too.
export const docksOnRelease = (cardRight: number, dragged: number, windowWidth: number) =>
  cardRight + dragged > windowWidth / 2;
