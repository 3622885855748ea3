import { test } from "node:test";
import assert from "node:assert/strict";
import * as c from "../../src/lib/calendar";
import { readStartParams } from "../../src/lib/params";
import { bookingToken, isLocalHost } from "../../src/lib/host";
import type { Member, Task } from "../../src/lib/types";

const at = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();

test("address parameters", () => {
  const now = new Date(2026, 0, 1, 12);
  const p = readStartParams("?view=days&n=3&d=2026-03-09", now);
  assert.deepEqual([p.view, p.days, p.day.getTime()], ["days", 3, at(2026, 3, 9)]);
  const cases: [string, Partial<ReturnType<typeof readStartParams>>][] = [
    ["?view=year", { view: "week" }],
    ["?n=1", { days: 8 }],
    ["?n=abc", { days: 8 }],
    ["?sidebar=false&panel=0", { sidebarOpen: false, panelOpen: false }],
    ["?sidebar=1", { sidebarOpen: true, panelOpen: true }],
    ["?d=nonsense", { day: now }],
    ["?invite=abc123", { invite: "abc123" }],
  ];
  for (const [search, want] of cases) {
    const got = readStartParams(search, now) as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${search} ${key}`);
  }
});

test("page roots and local hosts", () => {
  const hex16 = "0123456789abcdef";
  const cases: [string, string | null][] = [
    [`/book/${hex16}`, hex16],
    [`/book/${hex16}/`, hex16],
    [`/book/${"a".repeat(64)}`, "a".repeat(64)],
    [`/book/${hex16.toUpperCase()}`, null],
    [`/book/${hex16.slice(1)}`, null],
    [`/book/${"a".repeat(65)}`, null],
    [`/book/${hex16}//`, null],
    ["/", null],
  ];
  for (const [path, token] of cases) assert.equal(bookingToken(path), token, path);
  for (const host of ["127.0.0.1", "localhost", "[::1]", ""]) assert.ok(isLocalHost(host), host);
  assert.ok(!isLocalHost("192.168.1.5"));
});

test("ranges of the views", () => {
  const sel = new Date(2026, 2, 18, 15);
  const month = c.visibleRange(sel, "month", 8);
  assert.deepEqual([month.start.getTime(), month.days], [at(2026, 3, 1), 42]);
  const april = c.visibleRange(new Date(2026, 3, 10), "month", 8);
  assert.equal(april.start.getTime(), at(2026, 3, 29));
  assert.deepEqual(c.visibleRange(sel, "days", 3).days, 3);
  assert.deepEqual(c.visibleRange(sel, "week", 3).start.getTime(), at(2026, 3, 18));
  assert.equal(c.pageDay(new Date(2026, 0, 31, 9), "month", 8, 1).getTime(), at(2026, 2, 28));
  assert.equal(c.pageDay(sel, "days", 3, -1).getTime(), new Date(2026, 2, 15, 15).getTime());
});

test("repeating tasks expand around the selected day, detached copies drop out", () => {
  const series: Task = { id: "s", title: "站会", startAt: at(2026, 1, 5, 9), endAt: at(2026, 1, 5, 10), recurringRule: "weekly:1" };
  const copy: Task = { id: "c", title: "站会", startAt: at(2026, 1, 12, 11), recurrenceParent: "s", recurrenceOccurrence: at(2026, 1, 12, 9) };
  const plain: Task = { id: "p", title: "一次", startAt: at(2026, 1, 6, 9) };
  const out = c.expandTasks([series, copy, plain], new Date(2026, 0, 10));
  const ids = out.map((t) => t.id);
  assert.ok(ids.includes(`s@${at(2026, 1, 5, 9)}`));
  assert.ok(!ids.includes(`s@${at(2026, 1, 12, 9)}`));
  assert.ok(ids.includes(`s@${at(2026, 1, 19, 9)}`) && ids.includes("c") && ids.includes("p"));
  const occ = out.find((t) => t.id === `s@${at(2026, 1, 19, 9)}`)!;
  assert.equal(occ.endAt! - occ.startAt!, 3_600_000);
  const rows = [plain];
  assert.equal(c.expandTasks(rows, new Date()), rows, "no rule: the rows themselves");

  // Starts the server reports taken out drop too, when no copy is loaded
  // (deleted, moved out of the range, or another account's private copy).
  const takenOut = [
    { taskId: "s", starts: [at(2026, 1, 19, 9)] },
    { taskId: "other", starts: [at(2026, 1, 26, 9)] },
  ];
  const left = c.expandTasks([series], new Date(2026, 0, 10), takenOut).map((t) => t.id);
  assert.ok(!left.includes(`s@${at(2026, 1, 19, 9)}`));
  assert.ok(left.includes(`s@${at(2026, 1, 12, 9)}`) && left.includes(`s@${at(2026, 1, 26, 9)}`));
});

test("hiding a member hides its events and unassigned ones of its colour", () => {
  const members: Member[] = [
    { id: "m1", displayName: "甲", kind: "human", color: "#AA0000", visible: true },
    { id: "m2", displayName: "乙", kind: "human", color: "#00aa00", visible: true },
  ];
  const tasks: Task[] = [
    { id: "1", title: "a", assigneeId: "m1" },
    { id: "2", title: "b", color: "#aa0000" },
    { id: "3", title: "c", assigneeId: "m2" },
    { id: "4", title: "d" },
  ];
  assert.deepEqual(c.visibleTasks(tasks, members, ["m1"]).map((t) => t.id), ["3", "4"]);
  assert.equal(c.visibleTasks(tasks, members, []), tasks);
  assert.deepEqual(c.membersWithVisibility(members, ["m2"]).map((m) => m.visible), [true, false]);
});

test("a member's switch follows the page's hidden list alone, as the events do, whatever the server's flag", () => {
  const members: Member[] = [
    { id: "m1", displayName: "甲", kind: "agent", color: "#48CA80", visible: false },
    { id: "m2", displayName: "乙", kind: "human", color: "#8E70C6", visible: true },
  ];
  const tasks: Task[] = [
    { id: "1", title: "a", assigneeId: "m1" },
    { id: "2", title: "b", assigneeId: "m2" },
  ];
  const cases: [string[], boolean[], string[]][] = [
    [[], [true, true], ["1", "2"]],
    [["m1"], [false, true], ["2"]],
    [["m2"], [true, false], ["1"]],
  ];
  for (const [hidden, shown, events] of cases) {
    assert.deepEqual(c.membersWithVisibility(members, hidden).map((m) => m.visible), shown, hidden.join());
    assert.deepEqual(c.visibleTasks(tasks, members, hidden).map((t) => t.id), events, hidden.join());
  }
});

test("occurrence ids and the new event slot", () => {
  assert.deepEqual(c.splitOccurrenceId("t1@123"), { seriesId: "t1", start: 123 });
  assert.equal(c.splitOccurrenceId("t1"), null);
  const now = new Date(2026, 4, 4, 23, 10);
  assert.equal(c.newEventSlot(new Date(2026, 4, 4), now).startAt, at(2026, 5, 4, 22));
  assert.equal(c.newEventSlot(new Date(2026, 4, 4), new Date(2026, 4, 4, 10, 30)).startAt, at(2026, 5, 4, 11));
  const other = c.newEventSlot(new Date(2026, 4, 6, 17), now);
  assert.deepEqual([other.startAt, other.endAt], [at(2026, 5, 6, 9), at(2026, 5, 6, 10)]);
});
