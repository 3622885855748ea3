import { test } from "node:test";
import assert from "node:assert/strict";
import { dueReminders, inboxEventText, reminderAllowance } from "../../src/lib/reminders";
import type { NotifyPrefs } from "../../src/lib/storage";
import type { Task } from "../../src/lib/types";

const at = (h: number, m = 0, s = 0) => new Date(2026, 2, 9, h, m, s).getTime();
const prefs: NotifyPrefs = { eventOn: true, eventLead: 10, meetingOn: true, meetingLead: 5 };
const event: Task = { id: "e", title: "写周报", startAt: at(9) };

test("a ten-minute lead fires from 08:50 until 09:05", () => {
  const cases: [number, boolean][] = [
    [at(8, 49, 59), false],
    [at(8, 50), true],
    [at(9, 5), true],
    [at(9, 5, 1), false],
  ];
  for (const [now, due] of cases) assert.equal(dueReminders([event], prefs, {}, now).length, due ? 1 : 0, new Date(now).toTimeString());
  const [r] = dueReminders([event], prefs, {}, at(8, 50));
  assert.deepEqual(r, { key: `e@${at(8, 50)}`, title: "写周报", body: "09:00 开始 · 还有 10 分钟" });
  assert.equal(dueReminders([event], prefs, { [r!.key]: at(8, 50) }, at(8, 51)).length, 0, "once only");
});

test("nothing before seven, and skipped kinds", () => {
  const early: Task = { id: "x", title: "", startAt: at(7, 2) };
  assert.equal(dueReminders([early], prefs, {}, at(6, 59)).length, 0);
  const tasks: Task[] = [
    { id: "a", title: "全天", startAt: at(9), allDay: true },
    { id: "b", title: "完成", startAt: at(9), status: "done" },
    { id: "c", title: "无时间" },
    { id: "d", title: "会", startAt: at(9), participants: ["m1"], meetingNo: "123 456" },
  ];
  assert.deepEqual(dueReminders(tasks, prefs, {}, at(9)).map((r) => r.body), ["09:00 开始 · 马上开始 · 会议号 123 456"]);
  assert.equal(dueReminders(tasks, { ...prefs, meetingOn: false }, {}, at(9)).length, 0);
  assert.equal(dueReminders([early], prefs, {}, at(7))[0]!.title, "（无标题活动）");
});

test("at most six reminders an hour", () => {
  assert.deepEqual([0, 5, 6, 9].map(reminderAllowance), [6, 1, 0, 0]);
});

test("inbox event texts", () => {
  const long = "很".repeat(70);
  const cases: [Parameters<typeof inboxEventText>[0], string][] = [
    [{ kind: "taskDecided", email: "a@x", title: "周会", status: "accepted" }, "a@x 答应了参加「周会」"],
    [{ kind: "taskDecided", email: "a@x", title: "", status: "declined" }, "a@x 婉拒了"],
    [{ kind: "joinDecided", email: "b@x", status: "accepted" }, "b@x 同意加入你的工作区"],
    [{ kind: "joinDecided", email: "b@x", status: "declined" }, "b@x 婉拒了加入工作区"],
    [{ kind: "mailReply", email: "c@x", title: "周会", action: "accept", body: "好的" }, "c@x 回邮件说会去「周会」：好的"],
    [{ kind: "mailReply", email: "c@x", title: "周会", action: "decline" }, "c@x 回邮件说来不了「周会」"],
    [{ kind: "mailReply", email: "c@x", body: long }, "c@x 回了一封邮件：" + "很".repeat(60)],
  ];
  for (const [event, text] of cases) assert.equal(inboxEventText(event), text);
});
