// Writing and labelling repeat rules: the task panel's seven presets, the
// chip's short label and the custom dialog's form, which writes "ivl" rules.
// Reading and expanding rules stays in recurrence.ts.
import { addMonthsClamped, parseIsoDay } from "./dates";
import { parseRecurringRule } from "./recurrence";

const WEEKDAY_CHARS = ["日", "一", "二", "三", "四", "五", "六"];

export interface RepeatPreset {
  label: string;
  rule: string;
}

// The week of the month a day falls in, counted from its first day.
const weekOfMonth = (day: number) => Math.ceil(day / 7);

export function repeatPresets(start: Date): RepeatPreset[] {
  const D = start.getDate();
  const M = start.getMonth() + 1;
  const W = start.getDay();
  const X = WEEKDAY_CHARS[W]!;
  const K = weekOfMonth(D);
  return [
    { label: "每 1 天", rule: "daily:1" },
    { label: "工作日 周一到周五", rule: "workdays" },
    { label: "每 1 周 " + X, rule: "weekly:1" },
    { label: "每 2 周 " + X, rule: "weekly:2" },
    { label: `每 1 个月 ${D} 日`, rule: `monthly:${D}` },
    { label: `每 1 个月 第 ${K} 个周${X}`, rule: `monthly_nth:${K}:${W}` },
    { label: `每 1 年 ${M} 月 ${D} 日`, rule: `yearly:${M}-${D}` },
  ];
}

const UNIT_NAMES: Record<string, string> = { d: "天", w: "周", m: "月", y: "年" };

// A segment that lists weekdays: digits 0 to 6 separated by commas.
function weekdayList(segment: string): number[] | null {
  if (segment === "") return null;
  const pieces = segment.split(",");
  if (!pieces.every((p) => /^[0-6]$/.test(p))) return null;
  return pieces.map(Number);
}

const every = (n: number, unit: string) => (n > 1 ? `每 ${n} ${unit}` : "每" + unit);

export function ruleLabel(rule: string | null | undefined, start: Date | null): string {
  const parsed = parseRecurringRule(rule);
  if (!parsed) return "重复";
  switch (parsed.kind) {
    case "daily":
      return every(parsed.a, "天");
    case "workdays":
      return "工作日";
    case "weekly":
      return every(parsed.a, "周") + (start ? " " + WEEKDAY_CHARS[start.getDay()] : "");
    case "monthly":
      return `每月 ${parsed.a} 日`;
    case "monthly_nth":
      return `每月第 ${parsed.a} 个周${WEEKDAY_CHARS[parsed.b] ?? ""}`;
    case "yearly":
      return `每年 ${parsed.a} 月 ${parsed.b} 日`;
    case "ivl": {
      let label = every(parsed.a, UNIT_NAMES[parsed.unit ?? "w"] ?? "周");
      const segment = parsed.segment ?? "";
      const days = weekdayList(segment);
      if (days) label += " " + days.map((d) => "周" + WEEKDAY_CHARS[d]).join("、");
      else if (segment.startsWith("nth:")) {
        const [, k, w] = segment.split(":");
        label += ` 第 ${k} 个周${WEEKDAY_CHARS[Number(w)] ?? ""}`;
      }
      if (parsed.endKind === "after") label += `（${parsed.endValue} 次后结束）`;
      else if (parsed.endKind === "on") label += "（有结束日期）";
      return label;
    }
  }
}

// The custom dialog's fields, as texts where the user types.
export type RepeatUnit = "d" | "w" | "m" | "y";
export type EndKind = "never" | "on" | "after";

export interface RepeatForm {
  interval: string;
  unit: RepeatUnit;
  monthlyNth: boolean;
  weekdays: number[];
  endKind: EndKind;
  endDate: string;
  endCount: string;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function isoDay(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export const digitsOnly = (text: string) => text.replace(/\D+/g, "");

const UNITS: ReadonlySet<string> = new Set(["d", "w", "m", "y"]);

export function seedForm(rule: string | null | undefined, reference: Date): RepeatForm {
  const form: RepeatForm = {
    interval: "1",
    unit: "w",
    monthlyNth: false,
    weekdays: [reference.getDay()],
    endKind: "never",
    endDate: isoDay(addMonthsClamped(reference, 1)),
    endCount: "",
  };
  const parsed = parseRecurringRule(rule);
  if (parsed?.kind !== "ivl") return form;
  const segment = parsed.segment ?? "";
  form.interval = String(parsed.a);
  form.unit = UNITS.has(parsed.unit ?? "") ? (parsed.unit as RepeatUnit) : "w";
  form.monthlyNth = segment.startsWith("nth:");
  form.weekdays = weekdayList(segment) ?? [];
  form.weekdays = [...new Set(form.weekdays)].sort((a, b) => a - b);
  if (parsed.endKind === "on" && (parsed.endValue ?? 0) > 0) {
    form.endKind = "on";
    form.endDate = isoDay(new Date(parsed.endValue!));
  } else if (parsed.endKind === "after") {
    form.endKind = "after";
    form.endCount = String(parsed.endValue ?? "");
  }
  return form;
}

export function toggleWeekday(days: readonly number[], day: number): number[] {
  const next = days.includes(day) ? days.filter((d) => d !== day) : [...days, day];
  return next.sort((a, b) => a - b);
}

function normalIso(text: string): string {
  const [y, m, d] = text.trim().split("-");
  return `${(y ?? "").padStart(4, "0")}-${(m ?? "").padStart(2, "0")}-${(d ?? "").padStart(2, "0")}`;
}

// An empty or zero field counts as one.
const atLeastOne = (text: string) => Math.max(1, Number(digitsOnly(text)) || 0);

export function buildRule(form: RepeatForm, reference: Date): string {
  const interval = Math.min(99, atLeastOne(form.interval));
  let segment = "";
  if (form.unit === "w") segment = form.weekdays.join(",");
  else if (form.unit === "m" && form.monthlyNth) segment = `nth:${weekOfMonth(reference.getDate())}:${reference.getDay()}`;
  let end = "never";
  if (form.endKind === "on") {
    const day = parseIsoDay(form.endDate);
    // A day past the month's end (02-30) rolls over in Date; it is no date.
    if (day && isoDay(day) === normalIso(form.endDate)) {
      day.setHours(23, 59, 59, 0);
      end = "on:" + day.getTime();
    }
  } else if (form.endKind === "after") {
    end = "after:" + atLeastOne(form.endCount);
  }
  return `ivl:${interval}:${form.unit}:${segment}:${end}`;
}

// The dialog's texts for the reference date's two monthly options.
export function monthlyOptions(reference: Date): { day: string; nth: string } {
  return {
    day: reference.getDate() + " 日",
    nth: `第 ${weekOfMonth(reference.getDate())} 个 周${WEEKDAY_CHARS[reference.getDay()]}`,
  };
}
