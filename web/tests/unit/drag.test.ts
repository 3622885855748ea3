import { test } from "node:test";
import assert from "node:assert/strict";
import * as d from "../../src/lib/drag";

const at = (y: number, m: number, day: number, h = 0, min = 0) => new Date(y, m - 1, day, h, min).getTime();
// Five columns of 100 px from x=70, hour height 48, 00:00 at y=0.
const geo: d.GridGeometry = { left: 70, right: 570, columns: 5, top: 0, hourHeight: 48 };
const y = (h: number, min = 0) => ((h * 60 + min) / 60) * 48;
const days = [at(2026, 3, 9), at(2026, 3, 10), at(2026, 3, 11), at(2026, 3, 12), at(2026, 3, 13)];

test("snap rounds to 15 minutes inside the day", () => {
  const cases: [number, number][] = [[0, 0], [7, 0], [7.5, 15], [22, 15], [607, 600], [1439, 1440], [-20, 0], [1500, 1440]];
  for (const [m, want] of cases) assert.equal(d.snap(m), want, String(m));
});

test("hit test clamps the column and the minute", () => {
  const cases: [number, number, d.Hit][] = [
    [70, 0, { day: 0, minute: 0 }],
    [369, y(9), { day: 2, minute: 540 }],
    [10, -40, { day: 0, minute: 0 }],
    [900, y(30), { day: 4, minute: 1440 }],
  ];
  for (const [x, yy, want] of cases) assert.deepEqual(d.hitTest(geo, x, yy), want);
  assert.equal(d.hitTest({ ...geo, columns: 0 }, 100, 100), null);
});

test("creating from 10:07 to 11:22 drafts 10:00 to 11:15; a still press drafts nothing", () => {
  let s = d.beginCreate(d.hitTest(geo, 180, y(10, 7)))!;
  assert.deepEqual([s.preview.start, s.preview.end], [600, 615]);
  assert.equal(d.finishDrag(s, days), null, "no movement, no draft");
  s = d.dragTo(s, d.hitTest(geo, 180, y(11, 22))!);
  assert.deepEqual(d.finishDrag(s, days), { kind: "create", startAt: at(2026, 3, 10, 10), endAt: at(2026, 3, 10, 11, 15) });
  assert.equal(d.beginCreate(null), null);
});

test("creating upwards keeps the starting minute as the end", () => {
  let s = d.beginCreate({ day: 0, minute: 600 })!;
  s = d.dragTo(s, { day: 0, minute: 540 });
  assert.deepEqual([s.preview.start, s.preview.end], [540, 615]);
});

test("moving a 90-minute event to the bottom stops at 22:30, ending at the next midnight", () => {
  const task = { id: "t1", startAt: at(2026, 3, 10, 9), endAt: at(2026, 3, 10, 10, 30) };
  let s = d.beginMove(task, 1, { day: 1, minute: 560 });
  assert.equal(s.grab, 20);
  s = d.dragTo(s, { day: 1, minute: 1440 });
  assert.deepEqual([s.preview.start, s.preview.end], [1350, 1440]);
  assert.deepEqual(d.finishDrag(s, days), { kind: "move", taskId: "t1", startAt: at(2026, 3, 10, 22, 30), endAt: at(2026, 3, 11) });
});

test("moving to another column lands on that column's date and keeps the length", () => {
  const task = { id: "t1", startAt: at(2026, 3, 10, 9), endAt: null };
  let s = d.beginMove(task, 1, null);
  assert.equal(s.length, 30);
  assert.equal(s.grab, 15, "half the length when the press missed the grid");
  s = d.dragTo(s, { day: 3, minute: 555 });
  assert.deepEqual(d.finishDrag(s, days), { kind: "move", taskId: "t1", startAt: at(2026, 3, 12, 9), endAt: at(2026, 3, 12, 9, 30) });
  // Back on its own day and minute: the flag stays set, the times are the old ones.
  s = d.dragTo(s, { day: 1, minute: 555 });
  assert.equal(s.moved, true);
});

test("resizing snaps the end and never goes below 15 minutes or past midnight", () => {
  const task = { id: "t2", startAt: at(2026, 3, 9, 9), endAt: at(2026, 3, 9, 10) };
  const start = d.beginResize(task, 0, { day: 0, minute: 598 });
  assert.equal(start.grab, -2);
  const cases: [number, number][] = [[700, 705], [500, 555], [541, 555], [2000, 1440]];
  for (const [pointer, end] of cases) assert.equal(d.dragTo(start, { day: 0, minute: pointer }).preview.end, end, String(pointer));
  const done = d.dragTo(start, { day: 0, minute: 700 });
  assert.deepEqual(d.finishDrag(done, days), { kind: "resize", taskId: "t2", endAt: at(2026, 3, 9, 11, 45) });
  assert.equal(d.finishDrag(d.dragTo(start, { day: 0, minute: 600 }), days), null, "same end: nothing sent");
});

test("preview labels read minutes modulo the day", () => {
  assert.equal(d.previewLabel({ kind: "move", taskId: "x", day: 0, start: 1350, end: 1440 }), "22:30 – 00:00");
  assert.equal(d.minuteLabel(615), "10:15");
});

// On the days the clocks change (in the Berlin run: 28 March 2027 has 23
// hours, 31 October 2027 has 25) a minute of the grid is a minute on the
// clock, as the rows read; an ordinary day is the control.
test("on the days the clocks change, a gesture lands on the clock time under the pointer", () => {
  const days: [number, number, number][] = [[2027, 3, 28], [2027, 10, 31], [2027, 3, 27]];
  for (const [y, m, dd] of days) {
    const name = `${y}-${m}-${dd}`;
    const columns = [at(y, m, dd)];
    let create = d.beginCreate({ day: 0, minute: 600 })!;
    create = d.dragTo(create, { day: 0, minute: 1440 });
    assert.deepEqual(d.finishDrag(create, columns), { kind: "create", startAt: at(y, m, dd, 10), endAt: at(y, m, dd + 1) }, name + " create");

    const hour = { id: "t", startAt: at(y, m, dd, 9), endAt: at(y, m, dd, 10) };
    const move = d.dragTo(d.beginMove(hour, 0, { day: 0, minute: 540 }), { day: 0, minute: 660 });
    assert.deepEqual(d.finishDrag(move, columns), { kind: "move", taskId: "t", startAt: at(y, m, dd, 11), endAt: at(y, m, dd, 12) }, name + " move");

    const resize = d.dragTo(d.beginResize(hour, 0, { day: 0, minute: 600 }), { day: 0, minute: 720 });
    assert.deepEqual(d.finishDrag(resize, columns), { kind: "resize", taskId: "t", endAt: at(y, m, dd, 12) }, name + " resize");

    // An event over the change starts its resize at the row of its end.
    const night = { id: "n", startAt: at(y, m, dd, 1), endAt: at(y, m, dd, 4) };
    assert.deepEqual([d.beginResize(night, 0, null).preview.start, d.beginResize(night, 0, null).preview.end], [60, 240], name + " over the change");
    // A move keeps the event's own length, whatever the day it leaves.
    const moved = d.dragTo(d.beginMove(night, 0, { day: 0, minute: 60 }), { day: 0, minute: 600 });
    const out = d.finishDrag(moved, columns);
    assert.ok(out && out.kind === "move");
    assert.equal(out.startAt, at(y, m, dd, 10), name + " moved start");
    assert.equal(out.endAt - out.startAt, night.endAt - night.startAt, name + " moved length");
  }
});
