import { test } from "node:test";
import assert from "node:assert/strict";
import {
  MEETING_LINK_ERROR,
  NOBODY_TO_INVITE,
  dateRowText,
  docksOnRelease,
  durationText,
  inviteFailureNote,
  inviteStatusLabel,
  inviteTargets,
  inviteeLabel,
  meetingLinkPatch,
  meetingNoFromUrl,
  participantChips,
  pickerMatches,
  shownSpan,
  sourceLabel,
  titleToSend,
  toggleParticipant,
} from "../../src/lib/task_panel";
import type { Member } from "../../src/lib/types";

const member = (id: string, displayName: string, extra: Partial<Member> = {}): Member => ({
  id,
  displayName,
  kind: "human",
  color: "#000",
  visible: true,
  ...extra,
});

test("the span shown: now to half an hour on without a start", () => {
  const now = new Date(2026, 2, 11, 9, 0).getTime();
  assert.deepEqual(shownSpan(null, null, now), { start: now, end: now + 1_800_000 });
  assert.deepEqual(shownSpan(now, null, 0), { start: now, end: now + 1_800_000 });
  assert.deepEqual(shownSpan(now, now + 5, 0), { start: now, end: now + 5 });
  const cases: [number, string][] = [
    [30, "30 分钟"],
    [59, "59 分钟"],
    [60, "1 小时"],
    [90, "1 小时 30 分钟"],
    [120, "2 小时"],
    [-15, "0 分钟"],
  ];
  for (const [minutes, want] of cases) assert.equal(durationText(now, now + minutes * 60_000), want, String(minutes));
  assert.equal(dateRowText(new Date(2025, 11, 5, 23, 30).getTime()), "12 月 5 日 周五");
});

test("ending a title edit", () => {
  const cases: [string, string, string | null][] = [
    ["", "周会", null],
    ["   ", "周会", null],
    ["周会", "周会", null],
    [" 周会 ", "周会", null],
    ["周会 改", "周会", "周会 改"],
    ["  新标题 ", "周会", "新标题"],
  ];
  for (const [typed, current, want] of cases) assert.equal(titleToSend(typed, current), want, JSON.stringify(typed));
});

test("participants: chips, toggling and the picker", () => {
  const members = [
    member("a", "Alice"),
    member("b", "Bob", { deleted: true }),
    member("c", "Carol", { deleted: true }),
    member("d", "alina", { kind: "agent" }),
  ];
  assert.deepEqual(participantChips(members, ["b"]).map((m) => m.id), ["a", "b", "d"]);
  assert.deepEqual(toggleParticipant(["a", "b"], "a"), ["b"]);
  assert.deepEqual(toggleParticipant(["b"], "a"), ["b", "a"]);
  assert.deepEqual(pickerMatches(members, "AL", [], []).map((m) => m.id), ["a", "d"]);
  assert.deepEqual(pickerMatches(members, "al", ["a"], []).map((m) => m.id), ["d"]);
  assert.deepEqual(pickerMatches(members, "al", [], ["d"]).map((m) => m.id), ["a"]);
  assert.deepEqual(pickerMatches(members, "  ", [], []), []);
  assert.deepEqual(pickerMatches(members, "carol", [], []), [], "deleted members are not offered");
  const many = Array.from({ length: 9 }, (_, i) => member("m" + i, "Sam " + i));
  assert.equal(pickerMatches(many, "sam", [], []).length, 6);
});

test("an invitation round leaves out the user, unknown ids and anyone already invited", () => {
  const members = [member("me", "林主人"), member("a", "Alice"), member("b", "Bob"), member("c", "Carol")];
  const invites = [{ id: "i1", inviteeName: "Bob", status: "declined" }];
  assert.deepEqual(
    inviteTargets(["c", "ghost", "me", "b", "a"], members, "林主人", invites).map((m) => m.id),
    ["c", "a"],
  );
  assert.deepEqual(inviteTargets(["me", "b"], members, "林主人", invites), []);
  assert.equal(NOBODY_TO_INVITE, "没有需要通知的人了（自己不用邀请）");
});

test("invitation texts", () => {
  const notes: [string, string][] = [
    ["404 Not Found — /tasks/x/invites", "邀请没发出去：应用还是旧版本，重启一下就好"],
    ["422 Unprocessable Entity — /tasks/x/invites", "邀请没发出去：应用还是旧版本，重启一下就好"],
    ["500 Internal Server Error — /tasks/x/invites", "500 Internal Server Error"],
    ["这位成员没有邮箱", "这位成员没有邮箱"],
    ["「助手」还没有 Tamrisk 账号 —— 只能在系统内邀请已有账号的 tamrisker", "「助手」还没有 Tamrisk 账号"],
    // A tail that says what to do first is the advice, and stays.
    ["这是私密活动 —— 先把它改成「共享」再邀请别人", "这是私密活动 —— 先把它改成「共享」再邀请别人"],
    ["有 2 个账号都叫「小周」——先在设置里改个名再邀请", "有 2 个账号都叫「小周」——先在设置里改个名再邀请"],
  ];
  for (const [message, want] of notes) assert.equal(inviteFailureNote(message), want, message);
  const labels: [string | undefined, string][] = [
    ["pending", "等确认"],
    ["accepted", "已参加"],
    ["revoked", "已撤回"],
    ["declined", "已婉拒"],
    ["expired", "已婉拒"],
    [undefined, "已婉拒"],
  ];
  for (const [status, want] of labels) assert.equal(inviteStatusLabel(status), want, String(status));
  assert.equal(inviteeLabel({ id: "1", inviteeName: "Bob", email: "b@x" }), "Bob");
  assert.equal(inviteeLabel({ id: "1", inviteeName: "", email: "b@x" }), "b@x");
  assert.equal(inviteeLabel({ id: "1", email: "bot-1@agent.local" }), "（agent）");
});

test("meeting links and their numbers", () => {
  const numbers: [string, string][] = [
    ["https://vc.feishu.cn/j/123456789", "123456789"],
    ["https://zoom.us/j/12345", ""],
    ["https://meeting.tencent.com/s/1234567890123456", "123456789012"],
    ["https://x.test/a/j/x/s/654321?p=1", "654321"],
    ["https://x.test/join/123456", ""],
  ];
  for (const [url, want] of numbers) assert.equal(meetingNoFromUrl(url), want, url);
  assert.deepEqual(meetingLinkPatch("  HTTPS://vc.feishu.cn/j/123456789 "), {
    meetingUrl: "HTTPS://vc.feishu.cn/j/123456789",
    meetingNo: "123456789",
  });
  assert.equal(meetingLinkPatch("vc.feishu.cn/j/123456789"), "bad");
  assert.equal(meetingLinkPatch(null), null);
  assert.equal(meetingLinkPatch("   "), null);
  assert.equal(MEETING_LINK_ERROR, "会议链接要以 http:// 或 https:// 开头");
});

test("sources and the floating card's docking", () => {
  assert.deepEqual(["agent", "contact", "me", undefined].map((o) => sourceLabel(o as never)), ["agent", "同事", "我", "我"]);
  // A card at the right edge of a 1280 window: a click docks, so does a short drag.
  assert.equal(docksOnRelease(1272, 0, 1280), true);
  assert.equal(docksOnRelease(1272, -600, 1280), true);
  assert.equal(docksOnRelease(1272, -700, 1280), false);
});
