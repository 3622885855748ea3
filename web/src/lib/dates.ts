// Local-calendar arithmetic of the page. Every view steps and shows times in
// the browser's own zone; instants (ms) are what the API speaks.

export const DAY_MS = 86_400_000;

export function startOfDay(date: Date): Date {
  const d = new Date(date.getTime());
  d.setHours(0, 0, 0, 0);
  return d;
}

export function addDays(date: Date, n: number): Date {
  const d = new Date(date.getTime());
  d.setDate(d.getDate() + n);
  return d;
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function weekStart(date: Date, start = 0): Date {
  const d = startOfDay(date);
  const back = (d.getDay() - start + 7) % 7;
  return addDays(d, -back);
}

const WEEKDAY_LETTERS = ["日", "一", "二", "三", "四", "五", "六"];

export function weekdayLabels(start: number): string[] {
  return Array.from({ length: 7 }, (_, i) => WEEKDAY_LETTERS[(start + i) % 7]!);
}

export function thursdayIndex(start: number): number {
  return (4 - start + 7) % 7;
}

export function weekdayName(date: Date): string {
  return "周" + WEEKDAY_LETTERS[date.getDay()];
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function hhmm(date: Date): string {
  return pad2(date.getHours()) + ":" + pad2(date.getMinutes());
}

const MONTH_NAMES = ["一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二"];

// The browser zone's offset from UTC on a day, as the grid's gutter shows
// it: "GMT+8", "GMT-4", "GMT+5:30", "GMT+0". Taken at noon, away from the
// hour a daylight-saving change moves.
export function zoneOffsetLabel(day: Date): string {
  const noon = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 12);
  const minutes = -noon.getTimezoneOffset();
  const size = Math.abs(minutes);
  const rest = size % 60;
  return "GMT" + (minutes < 0 ? "-" : "+") + Math.floor(size / 60) + (rest ? ":" + String(rest).padStart(2, "0") : "");
}

export function monthTitle(date: Date): string {
  return MONTH_NAMES[date.getMonth()] + "月 " + String(date.getFullYear()).padStart(4, "0");
}

export function addMonthsClamped(date: Date, n: number): Date {
  const first = new Date(date.getFullYear(), date.getMonth() + n, 1);
  const last = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  first.setDate(Math.min(date.getDate(), last));
  return first;
}

export function isoWeek(date: Date): number {
  const utc = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const n = utc.getUTCDay() === 0 ? 7 : utc.getUTCDay();
  utc.setUTCDate(utc.getUTCDate() + 4 - n);
  const yearStart = Date.UTC(utc.getUTCFullYear(), 0, 1);
  return Math.ceil(((utc.getTime() - yearStart) / DAY_MS + 1) / 7);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1_048_576) return (bytes / 1024).toFixed(1) + " KB";
  return (bytes / 1_048_576).toFixed(1) + " MB";
}

export function formatStamp(instant: number): string {
  const d = new Date(instant);
  return d.getMonth() + 1 + "-" + pad2(d.getDate()) + " " + hhmm(d);
}

export function formatStampCn(instant: number): string {
  const d = new Date(instant);
  return d.getMonth() + 1 + " 月 " + d.getDate() + " 日 " + hhmm(d);
}

// A year-month-day text as that local date at 00:00; nothing when unreadable.
export function parseIsoDay(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec((text ?? "").trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(d.getTime()) ? null : d;
}
