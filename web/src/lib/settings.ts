// The settings dialog's rules that need no browser: how times, invitation
// states, sync results, member impacts and agent scopes read, and how a
// scope list changes when one toggle flips. The dialog only renders these.
import type { Task } from "./types";

const SECOND = 1000;

// "刚刚", "n 分钟前", "n 小时前", "n 天前": coarse on purpose, it only says how
// stale the last sync is.
export function relativeTime(t: number, now: number): string {
  const s = Math.max(0, Math.round((now - t) / SECOND));
  if (s < 60) return "刚刚";
  if (s < 3_600) return Math.round(s / 60) + " 分钟前";
  if (s < 86_400) return Math.round(s / 3_600) + " 小时前";
  return Math.round(s / 86_400) + " 天前";
}

export interface PullCounts {
  inserted?: number;
  updated?: number;
  deleted?: number;
}

// What a manual sync reports, and whether the page must load its data again.
export function syncOutcome(pull: PullCounts | null | undefined): { text: string; reload: boolean } {
  const count = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  const n = count(pull?.inserted) + count(pull?.updated) + count(pull?.deleted);
  return n > 0 ? { text: "对齐了 " + n + " 条", reload: true } : { text: "已是最新", reload: false };
}

export function lastSyncText(lastSyncAt: number | null | undefined, now: number): string {
  return typeof lastSyncAt === "number" ? "上次同步 " + relativeTime(lastSyncAt, now) : "还没同步过";
}

export interface WorkspaceInvite {
  code: string;
  email?: string | null;
  usedBy?: string | null;
  expiresAt?: number | null;
}

// An expired code is still shown with its 作废 button: only a used one is
// beyond revoking.
export function inviteStateText(invite: WorkspaceInvite, now: number): string {
  const state = invite.usedBy
    ? "已使用"
    : typeof invite.expiresAt === "number" && invite.expiresAt < now
      ? "已过期"
      : "可用";
  return invite.email ? state + " · " + invite.email : state;
}

export const inviteLink = (origin: string, code: string) => origin + "/?invite=" + encodeURIComponent(code);
export const bookingLink = (origin: string, token: string) => origin + "/book/" + encodeURIComponent(token);

// Any role but viewer shows as 可编辑.
export const roleChoice = (role: string | null | undefined): "editor" | "viewer" =>
  role === "viewer" ? "viewer" : "editor";

export function joinStatusText(status: string | null | undefined): string {
  if (status === "pending") return "　等他确认";
  if (status === "accepted") return "　已加入";
  return "　已婉拒";
}

export const MEMBER_PALETTE = [
  "#ED201D",
  "#D06B65",
  "#FD7941",
  "#F4BE40",
  "#5ECC89",
  "#92E1C1",
  "#4CA8DF",
  "#4986E8",
  "#8A8BE1",
  "#985DF6",
  "#B8B8B8",
] as const;

// The name to send when a member's name field is left, or null to put the
// old one back (blank or unchanged).
export function renamedMember(original: string, typed: string): string | null {
  const name = typed.trim();
  return name === "" || name === original ? null : name;
}

// The avatar's stand-in: the first character (a whole code point, so a name
// that starts with an emoji or a rare character is not cut in half).
export function avatarInitial(displayName: string | null | undefined): string {
  const first = [...(displayName ?? "").trim()][0];
  return first ?? "我";
}

// The confirmation of a member deletion, as pieces: bold ones are the
// numbers and the reassurance.
export type TextPiece = { text: string; bold?: boolean };

export function memberImpactText(assignedTasks: number, attendingTasks: number): TextPiece[] {
  const pieces: TextPiece[] = [];
  if (assignedTasks > 0) {
    pieces.push(
      { text: "他名下 " },
      { text: String(assignedTasks), bold: true },
      { text: " 条活动" },
      { text: "一条都不会丢", bold: true },
      { text: " —— 只是不再出现在选人器里，记录照旧留着。" },
    );
  }
  if (attendingTasks > 0) {
    pieces.push({ text: "他还参加了 " }, { text: String(attendingTasks), bold: true }, { text: " 条会议，会一并退出。" });
  }
  if (pieces.length === 0) pieces.push({ text: "他名下没有活动，删掉不会有别的影响。" });
  return pieces;
}

export const SCOPE_LABELS: Readonly<Record<string, string>> = {
  read: "读日程",
  "tasks:write": "改活动",
  "docs:write": "写文档",
  "me:write": "写我自己的日程",
  "invites:create": "发系统内邀请",
  "mail:send": "发邮件",
  "members:manage": "拉人 / 改成员",
  "agents:manage": "给别的 agent 发码",
};

const DANGEROUS = new Set(["mail:send", "members:manage", "agents:manage"]);

export const isDangerousScope = (scope: string) => DANGEROUS.has(scope);

export function scopeLabel(scope: string): string {
  return SCOPE_LABELS[scope] ?? scope;
}

// The scope list after one toggle: a removed scope leaves, an added one goes
// to the end, and a toggle that changes nothing keeps the list as it is.
export function toggledScopes(scopes: readonly string[], scope: string, on: boolean): string[] {
  if (on) return scopes.includes(scope) ? [...scopes] : [...scopes, scope];
  return scopes.filter((s) => s !== scope);
}

// Whether switching a scope on must be confirmed first (only the dangerous
// ones, and only when turned on).
export const needsScopeConfirm = (scope: string, on: boolean) => on && isDangerousScope(scope);

export const scopeConfirmText = (scope: string) => "真的要给它「" + scopeLabel(scope) + "」吗？这是一个危险权限。";

export interface AgentToken {
  id: string;
  memberId: string;
  label: string;
  scopes: string[];
  revoked: boolean;
  lastUsedAt?: number | null;
}

export function tokenStateText(token: Pick<AgentToken, "revoked" | "lastUsedAt">): string {
  if (token.revoked) return "已撤销";
  return typeof token.lastUsedAt === "number" ? "用过" : "没用过";
}

// The titles after "：" in the meeting line: the first three, and " …"
// when there are more.
export function meetingTitles(meetings: readonly Task[]): string {
  const shown = meetings.slice(0, 3).map((t) => t.title).join("、");
  return meetings.length > 3 ? shown + " …" : shown;
}
