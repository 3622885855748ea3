import { test } from "node:test";
import assert from "node:assert/strict";
import { expandOccurrences, occurrenceStarts, parseRecurringRule } from "../../src/lib/recurrence";
// The table the server's tests run too: both expanders must give its answers.
import table from "../../../tests/data/repeat_cases.json";

interface RepeatCase {
  name: string;
  zone?: string;
  rule: string;
  start: string;
  from?: string;
  to: string;
  takenOut?: string[];
  want?: string[];
  wantCount?: number;
}

// "YYYY-MM-DDTHH:MM[:SS][+HH:MM|Z]": with an offset exactly, without one as
// the local clock's time.
function instant(time: string): number {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?(Z|[+-]\d\d:\d\d)?$/.exec(time);
  assert.ok(m, "unreadable time in the table: " + time);
  if (m[7]) return Date.parse(time);
  return new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, m[6] ? +m[6] : 0).getTime();
}

const withInstants = (rule: string) => rule.replace(/\{([^}]*)\}/g, (_, time: string) => String(instant(time)));

// Runs f with the process in another zone; Node reads TZ again when it is set.
function inZone(zone: string | undefined, f: () => void): void {
  if (!zone) return f();
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    f();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

test("the shared table's rule texts read, or do not", () => {
  for (const text of table.readable) assert.notEqual(parseRecurringRule(text), null, text);
  for (const text of table.unreadable) assert.equal(parseRecurringRule(text), null, text);
});

test("every case of the shared table gives its starts", () => {
  assert.ok(table.cases.length > 20);
  for (const c of table.cases as RepeatCase[]) {
    inZone(c.zone, () => {
      const rule = parseRecurringRule(withInstants(c.rule));
      assert.ok(rule, c.name);
      const start = instant(c.start);
      const got = occurrenceStarts(rule, start, instant(c.from ?? c.start), instant(c.to), new Set((c.takenOut ?? []).map(instant)));
      if (c.wantCount !== undefined) assert.equal(got.length, c.wantCount, c.name);
      else assert.deepEqual(got, c.want!.map(instant), c.name);
    });
  }
});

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
    ["ivl:1:d::after:0", { kind: "ivl", a: 1, b: 0, unit: "d", segment: "", endKind: "never", endValue: 0 }],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseRecurringRule(text), want, text);
});

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const DAY = 86_400_000;
const task = (rule: string | null, start: number | null, end: number | null = null) => ({
  id: "t1",
  startAt: start,
  endAt: end,
  recurringRule: rule,
});
const starts = (rule: string, start: number, from: number, to: number) =>
  expandOccurrences(task(rule, start), from, to).map((o) => o.startAt);

test("a window lists one day of margin before it and nothing before the start", () => {
  const S = at(2026, 1, 1, 9);
  assert.deepEqual(starts("daily:1", S, at(2026, 1, 10), at(2026, 1, 11, 23)), [
    at(2026, 1, 9, 9),
    at(2026, 1, 10, 9),
    at(2026, 1, 11, 9),
  ]);
});

test("tasks without a usable rule show once at their start", () => {
  const S = at(2026, 1, 7, 10);
  for (const rule of [null, "", "yearly:2-x", "sometimes", "ivl:1:q::never"]) {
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
