// The free-text date of the "转到日期…" dialog.
import { DAY_MS, addDays, startOfDay, weekdayName } from "./dates";

// Day steps go by calendar days rather than fixed 24-hour amounts, so that a
// step across a daylight-saving change still lands on a midnight.

const WEEKDAY_OF: Record<string, number> = { 一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6, 日: 0, 天: 0 };

function validDate(d: Date): Date | null {
  return Number.isNaN(d.getTime()) ? null : d;
}

export function parseGotoDate(input: string, todayNow: Date = new Date()): Date | null {
  const text = input.replace(/[\s\u3000]/g, "").toLowerCase();
  if (text === "") return null;
  const today = startOfDay(todayNow);
  let m: RegExpExecArray | null;

  if ((m = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(text))) {
    return validDate(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  }
  if ((m = /^(\d{1,2})(?:月|-|\/)(\d{1,2})日?$/.exec(text))) {
    const month = Number(m[1]);
    const day = Number(m[2]);
    if (month < 1 || month > 12 || day < 1 || day > 31) return null;
    let d = new Date(today.getFullYear(), month - 1, day);
    if (d.getTime() < today.getTime()) d = new Date(today.getFullYear() + 1, month - 1, day);
    return d;
  }
  const relativeDays: Record<string, number> = { 前天: -2, 昨天: -1, 今天: 0, 明天: 1, 后天: 2 };
  if (text in relativeDays) return addDays(today, relativeDays[text]!);

  if ((m = /^(\d+)(天|日|周|星期|个月|月)(以后|之后|后|以前|之前|前)$/.exec(text))) {
    const n = Number(m[1]);
    const sign = m[3]!.endsWith("后") ? 1 : -1;
    const unit = m[2]!;
    if (unit === "天" || unit === "日") return addDays(today, sign * n);
    if (unit === "周" || unit === "星期") return addDays(today, sign * n * 7);
    return new Date(today.getFullYear(), today.getMonth() + sign * n, today.getDate());
  }
  if ((m = /^(下|这|本)?(周|星期|礼拜)([一二三四五六日天])$/.exec(text))) {
    const target = WEEKDAY_OF[m[3]!]!;
    let d = (target - today.getDay() + 7) % 7;
    if (m[1] === "下") d = d === 0 ? 7 : d + 7;
    return addDays(today, d);
  }
  if (text === "下个月" || text === "下月") return new Date(today.getFullYear(), today.getMonth() + 1, 1);
  if (text === "这个月" || text === "本月") return new Date(today.getFullYear(), today.getMonth(), 1);
  return null;
}

export function describeGotoDate(date: Date, todayNow: Date = new Date()): string {
  const diff = Math.round((startOfDay(date).getTime() - startOfDay(todayNow).getTime()) / DAY_MS);
  let tail: string;
  if (diff === 0) tail = "（今天）";
  else if (diff === 1) tail = "（明天）";
  else if (diff === -1) tail = "（昨天）";
  else if (diff > 0) tail = "（" + diff + " 天后）";
  else tail = "（" + -diff + " 天前）";
  return (
    date.getFullYear() + " 年 " + (date.getMonth() + 1) + " 月 " + date.getDate() + " 日 " + weekdayName(date) + tail
  );
}
