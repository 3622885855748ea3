import { test } from "node:test";
import assert from "node:assert/strict";
import * as p from "../../src/lib/panels";
import type { Task } from "../../src/lib/types";

test("view from a day count", () => {
  const cases: [number, { view: string; days: number }][] = [
    [0, { view: "day", days: 8 }],
    [1, { view: "day", days: 8 }],
    [2, { view: "days", days: 2 }],
    [6, { view: "days", days: 6 }],
    [7, { view: "week", days: 8 }],
    [8, { view: "days", days: 8 }],
    [15, { view: "days", days: 14 }],
  ];
  for (const [n, want] of cases) assert.deepEqual(p.viewForDays(n), want, String(n));
});

test("the typed day count is limited to 2 to 14", () => {
  const cases: [string, number | null][] = [["40", 14], ["1", 2], ["5", 5], ["abc", null], ["", null], ["Infinity", null]];
  for (const [text, want] of cases) assert.equal(p.typedDayCount(text), want, text);
});

test("meetings soon", () => {
  const now = Date.UTC(2026, 2, 9, 2);
  const H = 3_600_000;
  const m = (startAt: number | null, endAt: number | null, participants = ["x"]): Task => ({ id: "t", title: "", startAt, endAt, participants });
  const cases: [Task, number, boolean][] = [
    [m(now - 2 * H, now + 600_000), 4, true],
    [m(now + H, now + 2 * H, []), 4, false],
    [m(now + 1.5 * H, now + 2 * H), 1, false],
    [m(now + 1.5 * H, now + 2 * H), 4, true],
    [m(now - 2 * H, now - H), 4, false],
    [m(null, null), 4, false],
  ];
  cases.forEach(([t, hours, want], i) => assert.equal(p.meetingsSoon([t], hours, now).length === 1, want, String(i)));
});

test("task groups in their order, empty ones left out", () => {
  const tasks: Task[] = [
    { id: "a", title: "a", status: "todo" },
    { id: "b", title: "b", status: "review" },
    { id: "c", title: "c", status: "todo" },
  ];
  assert.deepEqual(
    p.groupTasks(tasks).map((g) => [g.label, g.tasks.map((t) => t.id)]),
    [["待我处理", ["b"]], ["待开始", ["a", "c"]]],
  );
});

test("search result lines tell the date, and the year when it is not this year's", () => {
  const s = new Date(2026, 2, 9, 9, 5).getTime();
  const now = new Date(2026, 7, 3, 10).getTime();
  assert.equal(p.searchResultLine({ id: "a", title: "a" }, now), "未安排时间");
  assert.equal(p.searchResultLine({ id: "a", title: "a", startAt: s }, now), "3 月 9 日 周一 09:05");
  assert.equal(
    p.searchResultLine({ id: "a", title: "a", startAt: s, endAt: s + 3_600_000, note: "一二三四五六七八九十一二三四五六七八九十一二三四五六" }, now),
    "3 月 9 日 周一 09:05 – 10:05 · 一二三四五六七八九十一二三四五六七八九十一二三四",
  );
  const lastYear = new Date(2025, 11, 30, 9).getTime();
  assert.equal(p.searchResultLine({ id: "a", title: "a", startAt: lastYear }, now), "2025 年 12 月 30 日 周二 09:00");
});

test("an avatar keeps the centred square of its picture", async () => {
  const { centreSquare } = await import("../../src/lib/avatar");
  assert.deepEqual(centreSquare(300, 200), { sx: 50, sy: 0, side: 200 });
  assert.deepEqual(centreSquare(128, 400), { sx: 0, sy: 136, side: 128 });
});

test("a window drag starts after 3 px of movement, counted across both axes", async () => {
  const { movedEnough } = await import("../../src/frame/windowDrag");
  const cases: [number, number, boolean][] = [[0, 0, false], [2, 0, false], [1, 2, true], [0, -3, true], [-2, 0, false]];
  for (const [dx, dy, want] of cases) assert.equal(movedEnough(10, 10, 10 + dx, 10 + dy), want, `${dx},${dy}`);
});
