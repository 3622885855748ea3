import { test } from "node:test";
import assert from "node:assert/strict";
import { expandOccurrences, parseRecurringRule } from "../../src/lib/recurrence";

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const DAY = 86_400_000;
const task = (rule: string | null, start: number | null, end: number | null = null) => ({
  id: "t1",
  startAt: start,
  endAt: end,
  recurringRule: rule,
});
const starts = (rule: string, start: number, from: number, to: number, detached: number[] = []) =>
  expandOccurrences(task(rule, start), from, to, new Set(detached)).map((o) => o.startAt);

test("rule texts parse into their fields", () => {
  const cases: [string, unknown][] = [
    ["daily:3", { kind: "daily", a: 3, b: 0 }],
    ["daily:0", { kind: "daily", a: 1, b: 0 }],
    ["weekly:x", { kind: "weekly", a: 1, b: 0 }],
    ["workdays", { kind: "workdays", a: 0, b: 0 }],
    ["monthly_nth:2:x", { kind: "monthly_nth", a: 2, b: 0 }],
    ["yearly:3-14", { kind: "yearly", a: 3, b: 14 }],
    ["ivl:2:w:1,3:after:10", { kind: "ivl", a: 2, b: 0, unit: "w", segment: "1,3", endKind: "after", endValue: 10 }],
    ["ivl:1:m:nth:2:3:on:99", { kind: "ivl", a: 1, b: 0, unit: "m", segment: "nth:2:3", endKind: "on", endValue: 99 }],
    ["ivl:3:d::never", { kind: "ivl", a: 3, b: 0, unit: "d", segment: "", endKind: "never", endValue: 0 }],
    ["ivl:1", { kind: "ivl", a: 1, b: 0, unit: "w", segment: "", endKind: "never", endValue: 0 }],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseRecurringRule(text), want, text);
  for (const text of ["", "hourly:1", "yearly:2-x", "yearly:5", "Daily:1"]) assert.equal(parseRecurringRule(text), null, text);
});

test("custom and preset rules give the right starts", () => {
  const cases: { name: string; rule: string; start: number; to: number; from?: number; want: number[] }[] = [
    {
      name: "second Tuesday, three times",
      rule: "ivl:1:m:nth:2:2:after:3",
      start: at(2026, 1, 13, 9),
      to: at(2026, 4, 30),
      want: [at(2026, 1, 13, 9), at(2026, 2, 10, 9), at(2026, 3, 10, 9)],
    },
    {
      name: "every other week on Monday and Wednesday",
      rule: "ivl:2:w:1,3:never",
      start: at(2026, 1, 7, 10),
      to: at(2026, 2, 5),
      want: [at(2026, 1, 7, 10), at(2026, 1, 19, 10), at(2026, 1, 21, 10), at(2026, 2, 2, 10), at(2026, 2, 4, 10)],
    },
    {
      name: "count runs from the series start even when the window starts later",
      rule: "ivl:1:w:1,3:after:3",
      start: at(2026, 1, 7, 10),
      from: at(2026, 1, 10),
      to: at(2026, 3, 1),
      want: [at(2026, 1, 12, 10), at(2026, 1, 14, 10)],
    },
    {
      name: "end date stops the series",
      rule: `ivl:3:d::on:${at(2026, 1, 8, 23, 59)}`,
      start: at(2026, 1, 1, 8),
      to: at(2026, 3, 1),
      want: [at(2026, 1, 1, 8), at(2026, 1, 4, 8), at(2026, 1, 7, 8)],
    },
    {
      name: "first Sunday of each month",
      rule: "monthly_nth:1:0",
      start: at(2026, 3, 1, 7, 30),
      to: at(2026, 5, 31),
      want: [at(2026, 3, 1, 7, 30), at(2026, 4, 5, 7, 30), at(2026, 5, 3, 7, 30)],
    },
    {
      name: "the second Tuesday lists its own start first",
      rule: "monthly_nth:2:2",
      start: at(2026, 3, 10, 14, 30),
      to: at(2026, 4, 30),
      want: [at(2026, 3, 10, 14, 30), at(2026, 4, 14, 14, 30)],
    },
    {
      name: "workdays from a Saturday",
      rule: "workdays",
      start: at(2026, 1, 10, 9),
      to: at(2026, 1, 14, 12),
      want: [at(2026, 1, 10, 9), at(2026, 1, 12, 9), at(2026, 1, 13, 9), at(2026, 1, 14, 9)],
    },
    {
      name: "monthly on a day of the month",
      rule: "monthly:15",
      start: at(2026, 1, 15, 9),
      to: at(2026, 3, 31),
      want: [at(2026, 1, 15, 9), at(2026, 2, 15, 9), at(2026, 3, 15, 9)],
    },
    {
      name: "yearly from a late start day",
      rule: "yearly:2-15",
      start: at(2026, 1, 31, 9),
      to: at(2028, 12, 31),
      want: [at(2026, 2, 15, 9), at(2027, 2, 15, 9), at(2028, 2, 15, 9)],
    },
  ];
  for (const c of cases) assert.deepEqual(starts(c.rule, c.start, c.from ?? c.start, c.to), c.want, c.name);
});

test("a window lists one day of margin before it and nothing before the start", () => {
  const S = at(2026, 1, 1, 9);
  assert.deepEqual(starts("daily:1", S, at(2026, 1, 10), at(2026, 1, 11, 23)), [
    at(2026, 1, 9, 9),
    at(2026, 1, 10, 9),
    at(2026, 1, 11, 9),
  ]);
});

test("detached starts leave the series, its first occurrence stays", () => {
  const S = at(2026, 1, 7, 10);
  for (const rule of ["weekly:1", "ivl:1:w::never"]) {
    const got = starts(rule, S, S, at(2026, 1, 28, 23), [at(2026, 1, 14, 10), S]);
    assert.deepEqual(got, [S, at(2026, 1, 21, 10), at(2026, 1, 28, 10)], rule);
  }
});

test("tasks without a usable rule show once at their start", () => {
  const S = at(2026, 1, 7, 10);
  for (const rule of [null, "", "yearly:2-x", "sometimes"]) {
    assert.deepEqual(starts(rule as string, S, S - 5 * DAY, S + 5 * DAY), [S], String(rule));
  }
  assert.deepEqual(starts("", S, S + 3 * DAY, S + 5 * DAY), []);
  assert.deepEqual(expandOccurrences(task("daily:1", null), 0, Date.now()), []);
});

test("occurrences keep the duration and carry unique ids", () => {
  const S = at(2026, 1, 7, 10);
  const timed = expandOccurrences(task("daily:1", S, S + 90 * 60_000), S, S + DAY);
  assert.deepEqual(
    timed.map((o) => [o.id, o.endAt! - o.startAt, o.isBase]),
    [
      [`t1@${S}`, 90 * 60_000, true],
      [`t1@${S + DAY}`, 90 * 60_000, false],
    ],
  );
  const open = expandOccurrences(task("daily:1", S, null), S, S + DAY);
  assert.ok(open.every((o) => o.endAt === null));
});

test("expansion is bounded whatever the rule", () => {
  const S = at(2020, 1, 1);
  assert.ok(starts("daily:1", S, S, at(2030, 1, 1)).length <= 500);
  assert.ok(starts("ivl:1:w:0,1,2,3,4,5,6:never", S, S, at(2030, 1, 1)).length <= 400 * 7);
});
