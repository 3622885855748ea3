// Repeating tasks: the server keeps the rule text untouched, the page alone
// reads it and expands it into occurrences for display.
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

function positiveOr1(text: string | undefined): number {
  const n = Number(text);
  return text === undefined || text === "" || !Number.isFinite(n) || n <= 0 ? 1 : n;
}

function finiteOr0(text: string | undefined): number {
  const n = Number(text);
  return text === undefined || text === "" || !Number.isFinite(n) ? 0 : n;
}

export function parseRecurringRule(text: string | null | undefined): ParsedRule | null {
  if (!text) return null;
  const f = text.split(":");
  const kind = f[0]!;
  if (!KINDS.has(kind)) return null;
  if (kind === "yearly") {
    const [m, d] = (f[1] ?? "").split("-");
    const month = Number(m);
    const day = Number(d);
    if (m === undefined || d === undefined || m === "" || d === "" || !Number.isFinite(month) || !Number.isFinite(day))
      return null;
    return { kind, a: month, b: day };
  }
  const rule: ParsedRule = { kind: kind as RuleKind, a: 0, b: 0 };
  if (kind === "daily" || kind === "weekly" || kind === "monthly" || kind === "ivl" || kind === "monthly_nth")
    rule.a = positiveOr1(f[1]);
  if (kind === "monthly_nth") rule.b = finiteOr0(f[2]);
  if (kind === "ivl") {
    rule.unit = f[2] ? f[2] : "w";
    let end: string[];
    if (f[3] === "nth") {
      rule.segment = f.slice(3, 6).join(":");
      end = f.slice(6);
    } else {
      rule.segment = f[3] ?? "";
      end = f.slice(4);
    }
    rule.endKind = end[0] ? end[0] : "never";
    rule.endValue = end.length > 1 ? finiteOr0(end[1]) : 0;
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

const STEPS_CUSTOM = 400;
const STEPS_OTHER = 500;

// The K-th weekday W of the month that `d` lies in, keeping d's time of day.
function nthWeekdayOfMonth(d: Date, k: number, w: number): void {
  d.setDate(1);
  d.setDate(1 + ((w - d.getDay() + 7) % 7) + (k - 1) * 7);
}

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
  const listed: number[] = [];
  const consider = (t: number) => {
    if (t >= S && t >= windowStart - DAY_MS) listed.push(t);
  };
  if (rule.kind === "ivl") expandCustom(rule, S, windowEnd, consider);
  else expandPreset(rule, S, windowEnd, consider);
  return listed.filter((t) => t === S || !detached.has(t)).map(make);
}

function expandCustom(rule: ParsedRule, S: number, W1: number, consider: (t: number) => void): void {
  const N = rule.a;
  const unit = rule.unit ?? "w";
  const segment = rule.segment ?? "";
  const endKind = rule.endKind ?? "never";
  const endValue = rule.endValue ?? 0;
  let counted = 0;
  // False when generation must stop before an occurrence at t.
  const passes = (t: number): boolean => {
    if (t > W1) return false;
    if (endKind === "on" && endValue > 0 && t > endValue) return false;
    if (endKind === "after" && endValue > 0 && counted >= endValue) return false;
    return true;
  };
  const emit = (t: number) => {
    if (t >= S) counted++;
    consider(t);
  };
  const start = new Date(S);
  if (unit === "m" && segment.startsWith("nth:")) {
    const parts = segment.split(":");
    const kNum = Number(parts[1]);
    const k = parts[1] === "" || !Number.isFinite(kNum) || kNum < 1 ? 1 : kNum;
    const wNum = Number(parts[2]);
    const w = parts[2] === "" || !Number.isFinite(wNum) ? 0 : wNum;
    for (let r = 0; r < STEPS_CUSTOM; r++) {
      const d = new Date(S);
      d.setDate(1);
      d.setMonth(d.getMonth() + r * N);
      nthWeekdayOfMonth(d, k, w);
      const t = d.getTime();
      if (!passes(t)) return;
      emit(t);
    }
    return;
  }
  if (unit === "w") {
    let days = segment
      .split(",")
      .filter((s) => s.trim() !== "")
      .map(Number)
      .filter((n) => Number.isFinite(n));
    if (days.length === 0) days = [start.getDay()];
    const anchor = new Date(S);
    anchor.setDate(anchor.getDate() - anchor.getDay());
    anchor.setSeconds(0, 0);
    const anchorMs = anchor.getTime();
    for (let r = 0; r < STEPS_CUSTOM; r++) {
      const weekStartMs = anchorMs + r * N * 604_800_000;
      if (weekStartMs > W1) return;
      for (const d of days) {
        const t = weekStartMs + d * DAY_MS;
        if (t < S) continue;
        if (!passes(t)) return;
        emit(t);
      }
    }
    return;
  }
  for (let r = 0; r < STEPS_CUSTOM; r++) {
    const d = new Date(S);
    if (unit === "d") d.setDate(d.getDate() + r * N);
    else if (unit === "m") d.setMonth(d.getMonth() + r * N);
    else if (unit === "y") d.setFullYear(d.getFullYear() + r * N);
    else return;
    const t = d.getTime();
    if (!passes(t)) return;
    emit(t);
  }
}

function isWeekend(t: number): boolean {
  const day = new Date(t).getDay();
  return day === 0 || day === 6;
}

// The r-th working day after S (r ≥ 1), counted in whole-day steps.
function nthWorkday(S: number, r: number): number {
  let t = S;
  let found = 0;
  while (found < r) {
    t += DAY_MS;
    if (!isWeekend(t)) found++;
  }
  return t;
}

function expandPreset(rule: ParsedRule, S: number, W1: number, consider: (t: number) => void): void {
  for (let r = 0; r < STEPS_OTHER; r++) {
    let t: number;
    switch (rule.kind) {
      case "daily":
        t = S + r * rule.a * DAY_MS;
        break;
      case "workdays":
        t = r === 0 ? S : nthWorkday(S, r);
        break;
      case "weekly":
        t = S + r * 7 * rule.a * DAY_MS;
        break;
      case "monthly": {
        const d = new Date(S);
        // Month and day in one call, so a long start day cannot first carry
        // the date into the month after.
        d.setMonth(d.getMonth() + r, rule.a);
        t = d.getTime();
        break;
      }
      case "monthly_nth": {
        const d = new Date(S);
        d.setDate(1);
        d.setMonth(d.getMonth() + r);
        nthWeekdayOfMonth(d, rule.a, rule.b);
        t = d.getTime();
        break;
      }
      case "yearly": {
        const d = new Date(S);
        d.setFullYear(d.getFullYear() + r, rule.a - 1, rule.b);
        t = d.getTime();
        break;
      }
      default:
        return;
    }
    if (t > W1) return;
    consider(t);
  }
}
