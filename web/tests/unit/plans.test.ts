import { test } from "node:test";
import assert from "node:assert/strict";
import * as p from "../../src/lib/plans";

const at = (h: number, m = 0, day = 16) => new Date(2026, 2, day, h, m).getTime();
const plan = (id: string, items: p.PlanItemView[] = [], agentName: string | null = "小助手"): p.PlanView => ({
  id,
  agentName,
  title: "明天",
  items,
});
const item = (over: Partial<p.PlanItemView> = {}): p.PlanItemView => ({
  title: "写周报",
  startAt: at(9),
  endAt: at(10),
  ...over,
});

test("conflicts count every overlap with tasks and with items of the same plan", () => {
  const shown = plan("a", [
    item({ conflicts: [{ title: "例会" }, { title: "午饭" }], overlaps: ["健身"] }),
    item({ title: "健身", overlaps: ["写周报"] }),
    item({ title: "散步" }),
  ]);
  assert.equal(p.conflictCount(shown), 4);
  assert.equal(p.itemIssues(shown.items[0]!), "与「例会」重叠 · 与「午饭」重叠 · 与同版「健身」重叠");
  assert.equal(p.itemIssues(shown.items[2]!), "");
  assert.equal(p.conflictCount(plan("b", [item()])), 0);
});

test("durations are whole minutes, rounded", () => {
  assert.equal(p.durationMinutes(item({ endAt: at(9) + 90 * 60_000 + 29_000 })), 90);
  assert.equal(p.durationMinutes(item({ endAt: at(9) + 90 * 60_000 + 30_000 })), 91);
});

test("a moved start keeps the item's local day with seconds cleared", () => {
  const start = at(14, 5) + 42_123;
  const cases: [string, number | null][] = [
    ["09:30", at(9, 30)],
    ["00:00", at(0, 0)],
    ["23:59", at(23, 59)],
    ["", null],
    ["9", null],
    ["ab:cd", null],
  ];
  for (const [value, moved] of cases) assert.equal(p.movedStart(start, value), moved, value);
});

test("a hidden page is notified of each new first plan once", () => {
  const poll = new p.PlanPoll();
  const a = plan("a", [item(), item()]);
  const first = poll.pass([a], false, false);
  assert.deepEqual(first.notify, { title: "小助手 排好了一版日程", body: "2 项 · 回 Tamrisk 确认" });
  assert.equal(first.show, a);
  const again = poll.pass([a], false, true);
  assert.equal(again.notify, null);
  assert.equal(again.show, null);
  assert.equal(poll.pass([plan("b", [], null)], false, true).notify?.title, "agent 排好了一版日程");
});

test("a visible page raises no notification", () => {
  assert.equal(new p.PlanPoll().pass([plan("a")], true, false).notify, null);
});

test("a plan arriving during a review waits until the review ends, and none is shown twice", () => {
  const poll = new p.PlanPoll();
  const a = plan("a");
  const b = plan("b");
  assert.equal(poll.pass([a, b], true, false).show, a);
  assert.equal(poll.pass([b, a], true, true).show, null, "a review is open");
  assert.equal(poll.pass([b, a], true, false).show, b, "after the first was applied");
  assert.equal(poll.pass([a], true, false).show, null, "already shown once");
  assert.equal(poll.pass([], true, false).show, null);
});
