import { test } from "node:test";
import assert from "node:assert/strict";
import * as l from "../../src/lib/layout";
import type { Member, Task } from "../../src/lib/types";

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const task = (id: string, startAt: number | null, endAt: number | null, extra: Partial<Task> = {}): Task => ({
  id,
  title: id,
  startAt,
  endAt,
  ...extra,
});

test("chip boxes at hour height 48", () => {
  const day = at(2026, 3, 9);
  assert.deepEqual(l.chipBox(at(2026, 3, 9, 9), at(2026, 3, 9, 9, 10), day, 48), { top: 432, height: 12 });
  assert.deepEqual(l.chipBox(at(2026, 3, 9, 9), at(2026, 3, 9, 10), day, 48), { top: 432, height: 45 });
  assert.deepEqual(l.chipBox(at(2026, 3, 9, 9), null, day, 48), { top: 432, height: 21 });
});

test("event colour: own colour, then the assignee's, then the accent", () => {
  const members: Member[] = [{ id: "m1", displayName: "A", kind: "human", color: "#123456", visible: true }];
  assert.equal(l.eventColor(task("a", 1, 2, { color: "#ED201D", assigneeId: "m1" }), members), "#ED201D");
  assert.equal(l.eventColor(task("a", 1, 2, { color: "", assigneeId: "m1" }), members), "#123456");
  assert.equal(l.eventColor(task("a", 1, 2, { assigneeId: "gone" }), members), l.ACCENT);
});

test("a week without weekends has five columns", () => {
  const days = l.timeGridDays(new Date(2026, 2, 9, 15), 7, false);
  assert.equal(days.length, 5);
  assert.deepEqual(days.map((d) => d.getDay()), [1, 2, 3, 4, 5]);
  assert.equal(l.timeGridDays(new Date(2026, 2, 9), 7, true).length, 7);
});

test("a task over midnight is a chip on its start day and a bar in the month", () => {
  const t = task("night", at(2026, 3, 10, 23), at(2026, 3, 11, 1));
  assert.equal(l.timedChipsOn([t], new Date(2026, 2, 10)).length, 1);
  assert.equal(l.timedChipsOn([t], new Date(2026, 2, 11)).length, 0);
  const { bars } = l.rowBars([t], new Date(2026, 2, 8));
  assert.deepEqual(bars.map((b) => [b.first, b.last, b.lane]), [[2, 3, 0]]);
  assert.equal(l.dayChips([t], new Date(2026, 2, 10)).shown.length, 0);
});

test("four overlapping multi-day events: three lanes and an overflow of one", () => {
  const row = new Date(2026, 2, 1); // a Sunday
  const tasks = [1, 2, 3, 4].map((i) => task("m" + i, at(2026, 3, 2), at(2026, 3, 2 + i)));
  const r = l.rowBars(tasks, row);
  assert.equal(r.lanes, 3);
  assert.equal(r.overflow, 1);
  // Longer bars first on the same start day.
  assert.deepEqual(r.bars.map((b) => b.task.id), ["m4", "m3", "m2"]);
});

test("bars are cut where they leave the row and share lanes when apart", () => {
  const row = new Date(2026, 2, 8);
  const tasks = [
    task("long", at(2026, 3, 5), at(2026, 3, 20)),
    task("early", at(2026, 3, 8), at(2026, 3, 9)),
    task("late", at(2026, 3, 11), at(2026, 3, 12)),
    task("before", at(2026, 3, 1), at(2026, 3, 3)),
  ];
  const r = l.rowBars(tasks, row);
  const by = Object.fromEntries(r.bars.map((b) => [b.task.id, b]));
  assert.deepEqual([by.long!.first, by.long!.last, by.long!.cutLeft, by.long!.cutRight], [0, 6, true, true]);
  assert.deepEqual([by.early!.lane, by.late!.lane], [1, 1]);
  assert.equal(by.before, undefined);
});

test("four single-day events show three chips and +1", () => {
  const tasks = [9, 10, 11, 12].map((h) => task("s" + h, at(2026, 3, 10, h), at(2026, 3, 10, h + 1)));
  const r = l.dayChips(tasks, new Date(2026, 2, 10));
  assert.deepEqual(r.shown.map((t) => t.id), ["s9", "s10", "s11"]);
  assert.equal(r.more, 1);
});

test("month grid starts at the week start of the 1st", () => {
  assert.equal(l.monthFirstDay(new Date(2026, 2, 20), 0).getTime(), at(2026, 3, 1));
  assert.equal(l.monthFirstDay(new Date(2026, 2, 20), 1).getTime(), at(2026, 2, 23));
});

test("wheel paging settles on whole weeks and keeps the remainder", () => {
  assert.deepEqual(l.settleWheel(189, 126), { weeks: 2, offset: -63 });
  assert.deepEqual(l.settleWheel(50, 126), { weeks: 0, offset: 50 });
  assert.deepEqual(l.settleWheel(-130, 0), { weeks: -1, offset: -4 });
});

test("menus stay 8 px inside the window", () => {
  const cases: [number[], { left: number; top: number }][] = [
    [[100, 100, 200, 300, 1280, 800], { left: 100, top: 100 }],
    [[1200, 100, 200, 300, 1280, 800], { left: 1000, top: 100 }],
    [[100, 700, 200, 300, 1280, 800], { left: 100, top: 400 }],
    [[150, 250, 200, 300, 300, 400], { left: 8, top: 8 }],
  ];
  for (const [args, want] of cases) assert.deepEqual(l.placeMenu(...(args as [number, number, number, number, number, number])), want);
});

test("chip times and tooltip", () => {
  const t = task("周会", at(2026, 3, 9, 9, 5), null);
  assert.equal(l.chipTimes(t), "09:05 – 09:35");
  assert.equal(l.chipTooltip(t), "周会 09:05–09:35");
});

// The days the clocks change where the zone has daylight saving (the run in
// Europe/Berlin): 28 March 2027 has 23 hours, 31 October 2027 has 25. The
// hour rows read 00:00 to 23:00 all the same, so a chip sits in the row its
// clock shows; an ordinary day is the control.
test("on the days the clocks change, chips and the now line sit in the row their clock shows", () => {
  const days: [number, number, number][] = [[2027, 3, 28], [2027, 10, 31], [2027, 3, 27]];
  for (const [y, m, d] of days) {
    const day = at(y, m, d);
    const name = `${y}-${m}-${d}`;
    assert.deepEqual(l.chipBox(at(y, m, d, 9), at(y, m, d, 10), day, 48), { top: 432, height: 45 }, name + " 09:00–10:00");
    assert.deepEqual(l.chipBox(at(y, m, d, 10), null, day, 48), { top: 480, height: 21 }, name + " 10:00 without an end");
    // Across the change the chip reaches the row of its end.
    assert.deepEqual(l.chipBox(at(y, m, d, 1), at(y, m, d, 4), day, 48), { top: 48, height: 141 }, name + " 01:00–04:00");
    assert.deepEqual(l.chipBox(at(y, m, d, 23), at(y, m, d + 1, 0), day, 48), { top: 1104, height: 45 }, name + " up to midnight");
    assert.deepEqual(l.draftBox(at(y, m, d, 14), at(y, m, d, 15), day, 48), { top: 672, height: 48 }, name + " a draft 14:00–15:00");
    assert.equal(l.nowLineTop(at(y, m, d, 10, 30), day, 48), 504, name + " now at 10:30");
  }
});
