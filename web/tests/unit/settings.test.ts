import { test } from "node:test";
import assert from "node:assert/strict";
import {
  avatarInitial,
  inviteLink,
  inviteStateText,
  joinStatusText,
  lastSyncText,
  meetingTitles,
  memberImpactText,
  needsScopeConfirm,
  relativeTime,
  renamedMember,
  roleChoice,
  scopeConfirmText,
  scopeLabel,
  syncOutcome,
  toggledScopes,
  tokenStateText,
} from "../../src/lib/settings";
import { meetingsSoon } from "../../src/lib/panels";
import type { Task } from "../../src/lib/types";

const NOW = new Date(2026, 2, 11, 10, 0).getTime();
const S = 1000;

test("relative times of the last sync", () => {
  const cases: [number, string][] = [
    [0, "刚刚"],
    [59 * S, "刚刚"],
    [59.6 * S, "1 分钟前"],
    [90 * S, "2 分钟前"],
    [3_599 * S, "60 分钟前"],
    [3_600 * S, "1 小时前"],
    [36 * 3_600 * S, "2 天前"],
    [-5_000 * S, "刚刚"], // a clock ahead of ours never reads as the future
  ];
  for (const [ago, text] of cases) assert.equal(relativeTime(NOW - ago, NOW), text, String(ago));
  assert.equal(lastSyncText(null, NOW), "还没同步过");
  assert.equal(lastSyncText(NOW - 120 * S, NOW), "上次同步 2 分钟前");
});

test("a manual sync reports the rows the pull changed", () => {
  const cases: [Parameters<typeof syncOutcome>[0], string, boolean][] = [
    [{ inserted: 0, updated: 2, deleted: 1 }, "对齐了 3 条", true],
    [{ inserted: 4 }, "对齐了 4 条", true],
    [{ inserted: 0, updated: 0, deleted: 0 }, "已是最新", false],
    [null, "已是最新", false],
  ];
  for (const [pull, text, reload] of cases) assert.deepEqual(syncOutcome(pull), { text, reload }, JSON.stringify(pull));
});

test("invitation codes read used, expired or usable", () => {
  const cases: [Parameters<typeof inviteStateText>[0], string][] = [
    [{ code: "a", usedBy: "u1", expiresAt: NOW - 1 }, "已使用"],
    [{ code: "a", expiresAt: NOW - 1, email: "x@example.com" }, "已过期 · x@example.com"],
    [{ code: "a", expiresAt: NOW + 1, email: null }, "可用"],
    [{ code: "a", expiresAt: NOW + 1, email: "x@example.com" }, "可用 · x@example.com"],
  ];
  for (const [invite, text] of cases) assert.equal(inviteStateText(invite, NOW), text);
  assert.equal(inviteLink("http://127.0.0.1:8787", "ab12"), "http://127.0.0.1:8787/?invite=ab12");
});

test("roles and join-request states", () => {
  assert.equal(roleChoice("viewer"), "viewer");
  for (const role of ["editor", "owner", "", null, undefined]) assert.equal(roleChoice(role), "editor");
  assert.equal(joinStatusText("pending"), "　等他确认");
  assert.equal(joinStatusText("accepted"), "　已加入");
  assert.equal(joinStatusText("declined"), "　已婉拒");
});

test("a member's name field sends only a real change", () => {
  const cases: [string, string, string | null][] = [
    ["小林", "  小王 ", "小王"],
    ["小林", "小林", null],
    ["小林", " 小林 ", null],
    ["小林", "   ", null],
  ];
  for (const [original, typed, sent] of cases) assert.equal(renamedMember(original, typed), sent, typed);
});

test("the avatar's stand-in letter", () => {
  assert.equal(avatarInitial("林主人"), "林");
  assert.equal(avatarInitial("  ann"), "a");
  assert.equal(avatarInitial("😀x"), "😀");
  assert.equal(avatarInitial(""), "我");
  assert.equal(avatarInitial(null), "我");
});

test("what deleting a member affects", () => {
  const plain = (n: number, m: number) => memberImpactText(n, m).map((p) => p.text).join("");
  assert.equal(plain(0, 0), "他名下没有活动，删掉不会有别的影响。");
  assert.equal(plain(3, 0), "他名下 3 条活动一条都不会丢 —— 只是不再出现在选人器里，记录照旧留着。");
  assert.equal(plain(0, 2), "他还参加了 2 条会议，会一并退出。");
  const both = memberImpactText(1, 2);
  assert.deepEqual(
    both.filter((p) => p.bold).map((p) => p.text),
    ["1", "一条都不会丢", "2"],
  );
});

test("scope toggles: dangerous ones ask only when switched on", () => {
  assert.equal(needsScopeConfirm("mail:send", true), true);
  assert.equal(needsScopeConfirm("mail:send", false), false);
  assert.equal(needsScopeConfirm("tasks:write", true), false);
  assert.equal(scopeConfirmText("mail:send"), "真的要给它「发邮件」吗？这是一个危险权限。");
  assert.equal(scopeLabel("future:scope"), "future:scope");

  const cases: [string[], string, boolean, string[]][] = [
    [["read", "tasks:write"], "mail:send", true, ["read", "tasks:write", "mail:send"]],
    [["read", "tasks:write"], "read", false, ["tasks:write"]],
    [["read"], "read", true, ["read"]],
    [["read"], "docs:write", false, ["read"]],
  ];
  for (const [scopes, scope, on, next] of cases) {
    const before = [...scopes];
    assert.deepEqual(toggledScopes(scopes, scope, on), next, scope + " " + on);
    assert.deepEqual(scopes, before, "the token's own list is not changed in place");
  }
});

test("token states", () => {
  assert.equal(tokenStateText({ revoked: true, lastUsedAt: NOW }), "已撤销");
  assert.equal(tokenStateText({ revoked: false, lastUsedAt: NOW }), "用过");
  assert.equal(tokenStateText({ revoked: false, lastUsedAt: null }), "没用过");
});

test("meetings within the window", () => {
  const H = 3_600_000;
  const task = (title: string, startAt: number | null, endAt: number | null, people = 1): Task => ({
    id: title,
    title,
    startAt,
    endAt,
    participants: Array.from({ length: people }, (_, i) => "m" + i),
  });
  const tasks = [
    task("under way", NOW - H, NOW + H),
    task("ended", NOW - 2 * H, NOW - 1),
    task("in three hours", NOW + 3 * H, NOW + 4 * H),
    task("tomorrow", NOW + 24 * H, NOW + 25 * H),
    task("no people", NOW + H, NOW + 2 * H, 0),
    task("no end", NOW + H, null),
  ];
  assert.deepEqual(meetingsSoon(tasks, 4, NOW).map((t) => t.title), ["under way", "in three hours", "no end"]);
  assert.deepEqual(meetingsSoon(tasks, 1, NOW).map((t) => t.title), ["under way", "no end"]);
  assert.equal(meetingTitles(tasks.slice(0, 3)), "under way、ended、in three hours");
  assert.equal(meetingTitles(tasks.slice(0, 4)), "under way、ended、in three hours …");
});
