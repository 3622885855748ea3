import { test } from "node:test";
import assert from "node:assert/strict";
import { describeGotoDate, parseGotoDate } from "../../src/lib/goto";

const today = new Date(2025, 10, 5, 15, 42); // Wednesday 5 November 2025
const day = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();

test("go-to-date texts", () => {
  const cases: [string, number | null][] = [
    ["11月5日", day(2025, 11, 5)],
    ["11-4", day(2026, 11, 4)],
    ["11/6", day(2025, 11, 6)],
    ["下周三", day(2025, 11, 12)],
    ["下周四", day(2025, 11, 13)],
    ["周三", day(2025, 11, 5)],
    ["星期日", day(2025, 11, 9)],
    ["礼拜天", day(2025, 11, 9)],
    ["3周后", day(2025, 11, 26)],
    ["10 天之前", day(2025, 10, 26)],
    ["2个月后", day(2026, 1, 5)],
    ["1月以前", day(2025, 10, 5)],
    ["本月", day(2025, 11, 1)],
    ["下个月", day(2025, 12, 1)],
    ["前天", day(2025, 11, 3)],
    ["明天", day(2025, 11, 6)],
    ["2026 - 11 - 05", day(2026, 11, 5)],
    ["2026/2/30", day(2026, 3, 2)],
    ["13月1日", null],
    ["2月32日", null],
    ["hello", null],
    ["", null],
    ["\u3000 ", null],
  ];
  for (const [text, want] of cases) assert.equal(parseGotoDate(text, today)?.getTime() ?? null, want, text);
});

test("go-to-date previews", () => {
  const cases: [Date, string][] = [
    [new Date(2025, 10, 5), "2025 年 11 月 5 日 周三（今天）"],
    [new Date(2025, 10, 6), "2025 年 11 月 6 日 周四（明天）"],
    [new Date(2025, 10, 4), "2025 年 11 月 4 日 周二（昨天）"],
    [new Date(2025, 10, 26), "2025 年 11 月 26 日 周三（21 天后）"],
    [new Date(2025, 9, 26), "2025 年 10 月 26 日 周日（10 天前）"],
  ];
  for (const [date, text] of cases) assert.equal(describeGotoDate(date, today), text);
});

test("day steps across a daylight-saving change land on midnight", () => {
  // Meaningful in zones with such a change; harmless elsewhere.
  const march = new Date(2026, 2, 20, 12);
  for (const text of ["20天后", "3周后", "下周日"]) {
    const got = parseGotoDate(text, march)!;
    assert.deepEqual([got.getHours(), got.getMinutes()], [0, 0], text);
  }
});
