// Repeating tasks: the rule texts of recurringRule, read and expanded into
// occurrences in the browser's zone. The server expands the same texts the
// same way (src/domain/recurrence.cpp) for booking and the calendar feeds;
// the table of cases in tests/data/repeat_cases.json holds both to it.
//
// Rule texts, fields separated by ":": daily:N, workdays, weekly:N,
// monthly:D, monthly_nth:K:W, yearly:M-D and the custom ivl:N:U:SEGMENT:END
// (U one of d w m y; SEGMENT the weekdays "1,3" or "nth:K:W"; END never,
// on:<instant> or after:<count>). A number is one to three digits (the end's
// up to sixteen); a missing or unreadable N or K counts as 1, a W as 0.
// Occurrences keep the start's wall-clock time across daylight-saving
// changes and follow Date's calendar carry (the 31st of a 30-day month is
// the 1st of the next).
import { DAY_MS } from "./dates";

export type RuleKind = "daily" | "workdays" | "weekly" | "monthly" | "monthly_nth" | "ivl" | "yearly";

export interface ParsedRule {
  kind: RuleKind;
  a: number;
  b: number;
  // custom ("ivl") rules only
  unit?: string;
  segment?: string;
  endKind?: string;
  endValue?: number;
}

const KINDS: ReadonlySet<string> = new Set(["daily", "workdays", "weekly", "monthly", "monthly_nth", "ivl", "yearly"]);
const UNITS: ReadonlySet<string> = new Set(["d", "w", "m", "y"]);

// One to `max` ASCII digits, else null.
function digits(text: string | undefined, max = 3): number | null {
  if (text === undefined || text.length === 0 || text.length > max || !/^[0-9]+$/.test(text)) return null;
  return Number(text);
}

function positiveOr1(text: string | undefined): number {
  const n = digits(text);
  return n === null || n <= 0 ? 1 : n;
}

export function parseRecurringRule(text: string | null | undefined): ParsedRule | null {
  if (!text) return null;
  const f = text.split(":");
  const kind = f[0]!;
  if (!KINDS.has(kind)) return null;
  if (kind === "yearly") {
    const [m, d] = (f[1] ?? "").split("-");
    const month = digits(m);
    const day = digits(d);
    if (month === null || day === null || month < 1 || month > 12 || day < 1 || day > 31) return null;
    return { kind, a: month, b: day };
  }
  const rule: ParsedRule = { kind: kind as RuleKind, a: 0, b: 0 };
  if (kind === "daily" || kind === "weekly" || kind === "monthly" || kind === "ivl" || kind === "monthly_nth")
    rule.a = positiveOr1(f[1]);
  if (kind === "monthly_nth") rule.b = digits(f[2]) ?? 0;
  if (kind === "ivl") {
    rule.unit = f[2] ? f[2] : "w";
    if (!UNITS.has(rule.unit)) return null;
    let end: string[];
    if (f[3] === "nth") {
      rule.segment = f.slice(3, 6).join(":");
      end = f.slice(6);
    } else {
      rule.segment = f[3] ?? "";
      end = f.slice(4);
    }
    const value = digits(end[1], 16) ?? 0;
    rule.endKind = (end[0] === "on" || end[0] === "after") && value > 0 ? end[0] : "never";
    rule.endValue = rule.endKind === "never" ? 0 : value;
  }
  return rule;
}

export interface TaskLike {
  id: string;
  startAt?: number | null;
  endAt?: number | null;
  recurringRule?: string | null;
}

export interface Occurrence<T extends TaskLike = TaskLike> {
  id: string;
  base: T;
  startAt: number;
  endAt: number | null;
  isBase: boolean;
}

// No expansion answers more starts than this, however wide the window.
export const MAX_OCCURRENCES = 1000;

// ---- the civil calendar, in whole days since 1970-01-01

const floorDiv = (a: number, b: number) => Math.floor(a / b);
const floorMod = (a: number, b: number) => a - Math.floor(a / b) * b;

function daysFromCivil(year: number, month: number, day: number): number {
  year += floorDiv(month - 1, 12);
  month = floorMod(month - 1, 12) + 1;
  year -= month <= 2 ? 1 : 0;
  const era = floorDiv(year, 400);
  const yoe = year - era * 400;
  const doy = Math.floor((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5);
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

function civilFromDays(days: number): { year: number; month: number; day: number } {
  const z = days + 719468;
  const era = floorDiv(z, 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  return { year: yoe + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

const weekdayOf = (days: number) => floorMod(days + 4, 7);

// The instant at which the local clock shows the time on the local date.
// Date itself settles a time shown twice (the earlier) or never (read with
// the offset before the change). Built from noon so that no step on the way
// falls into a gap; setFullYear keeps years below 100 as they are.
function localInstant(days: number, msOfDay: number): number {
  const c = civilFromDays(days);
  const d = new Date(2000, 0, 1, 12);
  d.setFullYear(c.year, c.month - 1, c.day);
  d.setHours(0, 0, 0, msOfDay);
  return d.getTime();
}

interface Series {
  start: number;
  day: number;
  msOfDay: number;
  year: number;
  month: number;
  date: number;
  weekday: number;
  // The start's own date and time are the start itself, even in an hour
  // that the clock shows twice.
  at: (day: number, msOfDay: number) => number;
}

function seriesOf(start: number): Series {
  const d = new Date(start);
  const year = d.getFullYear();
  const month = d.getMonth() + 1;
  const date = d.getDate();
  const day = daysFromCivil(year, month, date);
  const msOfDay = ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
  return {
    start,
    day,
    msOfDay,
    year,
    month,
    date,
    weekday: weekdayOf(day),
    at: (atDay, atMs) => (atDay === day && atMs === msOfDay ? start : localInstant(atDay, atMs)),
  };
}

// The K-th weekday W of a month, carried past the month's end as Date does.
function nthWeekdayDay(year: number, month: number, nth: number, weekday: number): number {
  const first = daysFromCivil(year, month, 1);
  return first + floorMod(floorMod(weekday, 7) - weekdayOf(first), 7) + (nth - 1) * 7;
}

function weekdayList(segment: string): number[] {
  const days = segment
    .split(",")
    .map((p) => p.trim())
    .filter((p) => /^[0-6]$/.test(p))
    .map(Number);
  return [...new Set(days)].sort((a, b) => a - b);
}

// The local date of period r of a rule with one occurrence per period, and
// the fewest days a period spans; null for the rules stepped otherwise.
function periodic(rule: ParsedRule, s: Series): { dayOf: (r: number) => number; minDays: number } | null {
  const n = rule.a;
  switch (rule.kind) {
    case "daily":
      return { dayOf: (r) => s.day + r * n, minDays: n };
    case "weekly":
      return { dayOf: (r) => s.day + r * 7 * n, minDays: 7 * n };
    case "monthly":
      return { dayOf: (r) => daysFromCivil(s.year, s.month + r, rule.a), minDays: 28 };
    case "monthly_nth":
      return { dayOf: (r) => nthWeekdayDay(s.year, s.month + r, rule.a, rule.b), minDays: 28 };
    case "yearly":
      return { dayOf: (r) => daysFromCivil(s.year + r, rule.a, rule.b), minDays: 365 };
    case "ivl": {
      const segment = rule.segment ?? "";
      if (rule.unit === "d") return { dayOf: (r) => s.day + r * n, minDays: n };
      if (rule.unit === "y") return { dayOf: (r) => daysFromCivil(s.year + r * n, s.month, s.date), minDays: 365 * n };
      if (rule.unit === "m") {
        if (segment.startsWith("nth:")) {
          const parts = segment.split(":");
          const k = positiveOr1(parts[1]);
          const w = digits(parts[2]) ?? 0;
          return { dayOf: (r) => nthWeekdayDay(s.year, s.month + r * n, k, w), minDays: 28 * n };
        }
        return { dayOf: (r) => daysFromCivil(s.year, s.month + r * n, s.date), minDays: 28 * n };
      }
      return null;
    }
    default:
      return null;
  }
}

// The smallest r in [0, rMax] with at(r) >= lower, or rMax + 1; at() rises with r.
function firstPeriodAtOrAfter(at: (r: number) => number, rMax: number, lower: number): number {
  let lo = 0;
  let hi = rMax + 1;
  while (lo < hi) {
    const mid = lo + Math.floor((hi - lo) / 2);
    if (at(mid) >= lower) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Every period begins at least minDays after the one before, and the first
// no more than two years before the series start.
function periodBound(start: number, latest: number, minDays: number): number {
  const spanDays = floorDiv(latest - start, DAY_MS) + 2 * 366;
  return Math.max(0, Math.floor(spanDays / Math.max(1, minDays)) + 2);
}

// Instants beyond year 9999 either way are clipped, as on the server.
const LATEST = 253_402_300_799_999;

// Visits the occurrence starts in [from, to] in order until visit answers
// false. Every start at or after the series start counts towards an
// "after" end, inside the window or not.
function expand(rule: ParsedRule, start: number, from: number, to: number, visit: (t: number) => boolean): void {
  if (start < -LATEST || start > LATEST) {
    if (start >= from && start <= to) visit(start);
    return;
  }
  let last = Math.min(to, LATEST);
  if (rule.endKind === "on") last = Math.min(last, rule.endValue ?? 0);
  const lower = Math.max(from, start);
  if (last < lower) return;
  const counted = rule.kind === "ivl" && rule.endKind === "after";
  const endCount = rule.endValue ?? 0;
  const s = seriesOf(start);

  if (rule.kind === "workdays") {
    if (start >= from && start <= last && !visit(start)) return;
    const firstDay = Math.max(s.day + 1, seriesOf(lower).day - 1);
    const lastDay = seriesOf(last).day + 1;
    for (let day = firstDay; day <= lastDay; day++) {
      const w = weekdayOf(day);
      if (w === 0 || w === 6) continue;
      const t = s.at(day, s.msOfDay);
      if (t > last) return;
      if (t >= lower && !visit(t)) return;
    }
    return;
  }

  if (rule.kind === "ivl" && rule.unit === "w") {
    const listed = weekdayList(rule.segment ?? "");
    const days = listed.length > 0 ? listed : [s.weekday];
    const week0 = s.day - s.weekday; // the Sunday of the start's week
    const time = s.msOfDay - (s.msOfDay % 60_000);
    const step = 7 * rule.a;
    const occurrence = (r: number, d: number) => s.at(week0 + r * step + d, time);
    const skippedFirst = days.filter((d) => occurrence(0, d) < start).length;
    const rMax = periodBound(start, last, step);
    let r = firstPeriodAtOrAfter((p) => occurrence(p, days[days.length - 1]!), rMax, lower);
    let seen = r === 0 ? 0 : r * days.length - skippedFirst;
    for (; r <= rMax; r++) {
      for (const d of days) {
        const t = occurrence(r, d);
        if (t < start) continue;
        if (t > last) return;
        if (counted && seen >= endCount) return;
        seen++;
        if (t >= from && !visit(t)) return;
      }
    }
    return;
  }

  const plan = periodic(rule, s);
  if (!plan) return;
  const occurrence = (r: number) => s.at(plan.dayOf(r), s.msOfDay);
  const rMax = periodBound(start, last, plan.minDays);
  let r = firstPeriodAtOrAfter(occurrence, rMax, lower);
  // Only the first period can fall before the start: it does not count.
  const earlyFirst = occurrence(0) < start ? 1 : 0;
  let seen = r === 0 ? 0 : r - earlyFirst;
  for (; r <= rMax; r++) {
    const t = occurrence(r);
    if (t < start) continue;
    if (t > last) return;
    if (counted && seen >= endCount) return;
    seen++;
    if (t >= from && !visit(t)) return;
  }
}

// The occurrence starts t of the series that begins at `start`, with
// from <= t <= to, ascending. Starts in `takenOut` are left out, the series
// start among them: a copy detached from it stands in its place.
export function occurrenceStarts(
  rule: ParsedRule,
  start: number,
  from: number,
  to: number,
  takenOut: ReadonlySet<number> = new Set(),
): number[] {
  const starts: number[] = [];
  expand(rule, start, from, to, (t) => {
    if (takenOut.has(t)) return true;
    starts.push(t);
    return starts.length < MAX_OCCURRENCES;
  });
  return starts;
}

// The occurrences to show in a window, with a day of margin before it; a
// task without a usable rule shows once at its start.
export function expandOccurrences<T extends TaskLike>(
  task: T,
  windowStart: number,
  windowEnd: number,
  detached: ReadonlySet<number> = new Set(),
): Occurrence<T>[] {
  const S = task.startAt;
  if (S === null || S === undefined) return [];
  const duration = task.endAt === null || task.endAt === undefined ? null : task.endAt - S;
  const make = (t: number): Occurrence<T> => ({
    id: task.id + "@" + t,
    base: task,
    startAt: t,
    endAt: duration === null ? null : t + duration,
    isBase: t === S,
  });
  const rule = parseRecurringRule(task.recurringRule);
  if (!rule) {
    return S >= windowStart - DAY_MS && S <= windowEnd + DAY_MS ? [make(S)] : [];
  }
  return occurrenceStarts(rule, S, windowStart - DAY_MS, windowEnd, detached).map(make);
}
