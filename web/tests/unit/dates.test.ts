import { test } from "node:test";
import assert from "node:assert/strict";
import * as d from "../../src/lib/dates";

const local = (y: number, m: number, day: number, h = 0, min = 0) => new Date(y, m - 1, day, h, min);

test("ISO week numbers", () => {
  const cases: [Date, number][] = [
    [local(2025, 12, 29), 1],
    [local(2027, 1, 1), 53],
    [local(2026, 1, 1), 1],
    [local(2026, 6, 15), 25],
  ];
  for (const [date, week] of cases) assert.equal(d.isoWeek(date), week, date.toDateString());
});

test("week starts, labels and the Thursday column", () => {
  const wed = local(2026, 1, 7, 15, 20);
  assert.equal(d.weekStart(wed).getTime(), local(2026, 1, 4).getTime());
  assert.equal(d.weekStart(wed, 1).getTime(), local(2026, 1, 5).getTime());
  assert.equal(d.weekStart(local(2026, 1, 4, 8), 1).getTime(), local(2025, 12, 29).getTime());
  assert.deepEqual(d.weekdayLabels(1), ["一", "二", "三", "四", "五", "六", "日"]);
  assert.deepEqual([d.thursdayIndex(0), d.thursdayIndex(1)], [4, 3]);
  assert.equal(d.weekdayName(wed), "周三");
});

test("day stepping keeps the local time of day", () => {
  const t = local(2026, 3, 28, 9, 30);
  const later = d.addDays(t, 3);
  assert.deepEqual([later.getDate(), later.getHours(), later.getMinutes()], [31, 9, 30]);
  assert.ok(d.sameDay(d.startOfDay(t), t));
  assert.ok(!d.sameDay(d.addDays(t, 1), t));
});

test("month stepping lowers the day to the month's last", () => {
  const cases: [Date, number, Date][] = [
    [local(2026, 1, 31, 10), 1, local(2026, 2, 28)],
    [local(2026, 3, 31), -1, local(2026, 2, 28)],
    [local(2024, 1, 30), 1, local(2024, 2, 29)],
    [local(2026, 12, 15), 1, local(2027, 1, 15)],
  ];
  for (const [from, n, want] of cases) assert.equal(d.addMonthsClamped(from, n).getTime(), want.getTime());
});

test("formatters", () => {
  assert.equal(d.hhmm(local(2026, 3, 7, 9, 5)), "09:05");
  assert.equal(d.monthTitle(local(2026, 12, 1)), "十二月 2026");
  assert.equal(d.monthTitle(local(2026, 11, 1)), "十一月 2026");
  assert.equal(d.formatStamp(local(2026, 3, 7, 9, 5).getTime()), "3-07 09:05");
  assert.equal(d.formatStampCn(local(2026, 3, 7, 9, 5).getTime()), "3 月 7 日 09:05");
  const sizes: [number, string][] = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1_048_576, "1.0 MB"],
  ];
  for (const [bytes, text] of sizes) assert.equal(d.formatSize(bytes), text);
});
