import { test } from "node:test";
import assert from "node:assert/strict";
import { buildRule, repeatPresets, ruleLabel, seedForm, toggleWeekday, type RepeatForm } from "../../src/lib/repeat_rule";
import { parseRecurringRule } from "../../src/lib/recurrence";

// Wednesday 11 March 2026, the second Wednesday of its month.
const WED = new Date(2026, 2, 11, 9, 30);

test("the seven presets are built from the start's day, weekday and month", () => {
  assert.deepEqual(repeatPresets(WED), [
    { label: "每 1 天", rule: "daily:1" },
    { label: "工作日 周一到周五", rule: "workdays" },
    { label: "每 1 周 三", rule: "weekly:1" },
    { label: "每 2 周 三", rule: "weekly:2" },
    { label: "每 1 个月 11 日", rule: "monthly:11" },
    { label: "每 1 个月 第 2 个周三", rule: "monthly_nth:2:3" },
    { label: "每 1 年 3 月 11 日", rule: "yearly:3-11" },
  ]);
  // The 29th is in the fifth week; a Sunday is weekday 0.
  const last = repeatPresets(new Date(2026, 2, 29));
  assert.equal(last[5]!.rule, "monthly_nth:5:0");
  assert.equal(last[5]!.label, "每 1 个月 第 5 个周日");
});

test("every preset's rule reads back as a rule of its kind", () => {
  for (const p of repeatPresets(WED)) assert.notEqual(parseRecurringRule(p.rule), null, p.rule);
});

test("rule labels", () => {
  const cases: [string | null, Date | null, string][] = [
    [null, WED, "重复"],
    ["", WED, "重复"],
    ["hourly:2", WED, "重复"],
    ["daily:1", WED, "每天"],
    ["daily:3", WED, "每 3 天"],
    ["workdays", WED, "工作日"],
    ["weekly:1", WED, "每周 三"],
    ["weekly:2", WED, "每 2 周 三"],
    ["weekly:1", null, "每周"],
    ["monthly:11", WED, "每月 11 日"],
    ["monthly_nth:2:3", WED, "每月第 2 个周三"],
    ["monthly_nth:2:9", WED, "每月第 2 个周"],
    ["yearly:3-11", WED, "每年 3 月 11 日"],
    ["ivl:2:w:1,3:never", WED, "每 2 周 周一、周三"],
    ["ivl:1:d::after:10", WED, "每天（10 次后结束）"],
    ["ivl:1:m::on:1800000000000", WED, "每月（有结束日期）"],
    ["ivl:3:y::never", WED, "每 3 年"],
    ["ivl:1:q::never", WED, "重复"],
    ["ivl:1:m:nth:2:3:never", WED, "每月 第 2 个周三"],
  ];
  for (const [rule, start, want] of cases) assert.equal(ruleLabel(rule, start), want, String(rule));
});

const form = (patch: Partial<RepeatForm>): RepeatForm => ({ ...seedForm(null, WED), ...patch });

test("the dialog writes ivl rules from its fields", () => {
  const endOfDay = new Date(2026, 5, 30, 23, 59, 59).getTime();
  const cases: [string, Partial<RepeatForm>, string][] = [
    ["second week on Monday and Wednesday", { interval: "2", weekdays: [1, 3] }, "ivl:2:w:1,3:never"],
    ["monthly on the second Wednesday", { unit: "m", monthlyNth: true }, "ivl:1:m:nth:2:3:never"],
    ["monthly on the day", { unit: "m", monthlyNth: false }, "ivl:1:m::never"],
    ["daily, ten times", { unit: "d", endKind: "after", endCount: "10" }, "ivl:1:d::after:10"],
    ["interval 0 is 1", { unit: "d", interval: "0" }, "ivl:1:d::never"],
    ["empty interval is 1", { unit: "d", interval: "" }, "ivl:1:d::never"],
    ["interval 150 is 99", { unit: "y", interval: "150" }, "ivl:99:y::never"],
    ["empty count is 1", { unit: "d", endKind: "after", endCount: "" }, "ivl:1:d::after:1"],
    ["zero count is 1", { unit: "d", endKind: "after", endCount: "0" }, "ivl:1:d::after:1"],
    ["no weekday leaves the segment empty", { weekdays: [] }, "ivl:1:w::never"],
    ["end date is its last second", { unit: "d", endKind: "on", endDate: "2026-06-30" }, "ivl:1:d::on:" + endOfDay],
    ["an impossible date never ends", { unit: "d", endKind: "on", endDate: "2026-02-30" }, "ivl:1:d::never"],
    ["an unreadable date never ends", { unit: "d", endKind: "on", endDate: "" }, "ivl:1:d::never"],
    ["the count is kept for the count end only", { unit: "d", endCount: "5" }, "ivl:1:d::never"],
  ];
  for (const [name, patch, want] of cases) assert.equal(buildRule(form(patch), WED), want, name);
});

test("a fresh dialog starts weekly on the start's weekday, ending never, a month on", () => {
  assert.deepEqual(seedForm("weekly:2", WED), {
    interval: "1",
    unit: "w",
    monthlyNth: false,
    weekdays: [3],
    endKind: "never",
    endDate: "2026-04-11",
    endCount: "",
  });
  // One month after 31 January is the end of February.
  assert.equal(seedForm(null, new Date(2026, 0, 31)).endDate, "2026-02-28");
});

test("an ivl rule seeds the dialog, and writing it again gives the same rule", () => {
  const end = new Date(2026, 5, 30, 23, 59, 59).getTime();
  const rules = ["ivl:2:w:1,3:never", "ivl:1:m:nth:2:3:never", "ivl:1:d::after:10", "ivl:3:y::on:" + end, "ivl:1:m::never"];
  for (const rule of rules) assert.equal(buildRule(seedForm(rule, WED), WED), rule, rule);
  const seeded = seedForm("ivl:1:d::on:" + end, WED);
  assert.equal(seeded.endKind, "on");
  assert.equal(seeded.endDate, "2026-06-30");
});

test("switching the end choice keeps what was typed for the other", () => {
  const chosen = form({ unit: "d", endKind: "on", endDate: "2026-06-30" });
  const counted = { ...chosen, endKind: "after" as const, endCount: "3" };
  assert.equal(buildRule(counted, WED), "ivl:1:d::after:3");
  assert.equal(counted.endDate, "2026-06-30");
});

test("weekday toggles stay in ascending order", () => {
  assert.deepEqual(toggleWeekday([3], 1), [1, 3]);
  assert.deepEqual(toggleWeekday([1, 3], 3), [1]);
  assert.deepEqual(toggleWeekday([6], 0), [0, 6]);
});
