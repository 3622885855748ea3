// The weather panel's readings of the server's weather answer: the kind of
// sky behind an icon code, clothing advice, the hour rows and their curve,
// day labels and the three saved cities.
import type { WeatherCity } from "./storage";

export type WeatherKind = "sun" | "partly" | "cloudy" | "rain" | "thunder" | "snow" | "fog" | "wind";

const KIND_LABELS: Record<WeatherKind, string> = {
  sun: "晴",
  partly: "少云",
  cloudy: "多云或阴",
  rain: "雨",
  thunder: "雷阵雨",
  snow: "雪",
  fog: "雾霾",
  wind: "大风",
};

export function weatherKind(icon: unknown): WeatherKind {
  const text = typeof icon === "number" ? String(icon) : typeof icon === "string" ? icon.trim() : "";
  if (!/^\d+$/.test(text)) return "cloudy";
  const code = Number(text);
  if (code === 100) return "sun";
  if (code >= 101 && code <= 103) return "partly";
  if (code === 104) return "cloudy";
  if (code === 302 || code === 303) return "thunder";
  if (code >= 300 && code <= 399) return "rain";
  if (code >= 400 && code <= 499) return "snow";
  if (code >= 500 && code <= 515) return "fog";
  if (code === 900 || code === 901) return "wind";
  return "cloudy";
}

export const kindLabel = (kind: WeatherKind) => KIND_LABELS[kind];

export interface WeatherHour {
  time?: string;
  temp?: number;
  icon?: string;
  text?: string;
  pop?: number | null;
}

export interface WeatherDay {
  date?: string;
  tempMin?: number;
  tempMax?: number;
  icon?: string;
  text?: string;
  windDir?: string;
  windScale?: string;
}

export interface WeatherAnswer {
  temp?: number;
  feelsLike?: number | null;
  text?: string;
  icon?: string;
  humidity?: number | null;
  windDir?: string;
  windScale?: string;
  precip?: number | null;
  obsTime?: string;
  tempMax?: number | null;
  tempMin?: number | null;
  hours?: WeatherHour[];
  days?: WeatherDay[];
}

const given = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

// The last whole number in the text: "3-4" is 4; none is 0.
export function windScaleOf(text: string | null | undefined): number {
  const numbers = (text ?? "").match(/\d+/g);
  return numbers ? Number(numbers[numbers.length - 1]) : 0;
}

const ADVICE: [number, string][] = [
  [30, "短袖短裤，注意防暑补水"],
  [26, "薄短袖，注意防晒"],
  [22, "短袖或薄长袖都行"],
  [18, "长袖衬衫、薄外套"],
  [13, "夹克或风衣"],
  [8, "毛衣加外套"],
  [3, "厚外套 / 棉服"],
  [-5, "羽绒服"],
];

export function wearAdvice(w: WeatherAnswer): { advice: string; tips: string } {
  const f = given(w.feelsLike) ? w.feelsLike : given(w.temp) ? w.temp : 0;
  const advice = ADVICE.find(([bound]) => f >= bound)?.[1] ?? "厚羽绒服 + 帽子手套";
  const tips: string[] = [];
  const wind = windScaleOf(w.windScale);
  if (wind >= 6) tips.push("风大，注意防风");
  else if (wind >= 4) tips.push("有点风，外套别太薄");
  const text = w.text ?? "";
  if ((given(w.precip) && w.precip > 0) || /[雨雪雷]/.test(text)) tips.push("带伞");
  if (f <= 3) tips.push("注意保暖");
  return { advice, tips: tips.join(" · ") };
}

// The HH:MM of a local date-time text yyyy-mm-ddThh:mm…, or nothing.
export function clockOf(text: string | null | undefined): string | null {
  const m = /^\d{4}-\d{2}-\d{2}T(\d{2}:\d{2})/.exec(text ?? "");
  return m ? m[1]! : null;
}

const WEEKDAY_CHARS = ["日", "一", "二", "三", "四", "五", "六"];

function dateOf(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? "");
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

// The first hour row's label: "今天", then the observation's day when it reads.
export function todayRowLabel(obsTime: string | null | undefined): string {
  const d = dateOf(obsTime);
  if (!d) return "今天";
  return `今天 · ${obsTime!.slice(5, 10)} 周${WEEKDAY_CHARS[d.getDay()]}`;
}

export function dayCellLabel(index: number, date: string | null | undefined): { day: string; weekday: string } {
  const d = dateOf(date);
  const weekday = d ? "周" + WEEKDAY_CHARS[d.getDay()] : "";
  if (index === 0) return { day: "今天", weekday };
  if (index === 1) return { day: "明天", weekday };
  return { day: d ? `${d.getMonth() + 1}/${d.getDate()}` : "", weekday };
}

// Hours 1–12 and 13–24 of the answer.
export function hourRows(hours: WeatherHour[] | undefined): [WeatherHour[], WeatherHour[]] {
  const list = Array.isArray(hours) ? hours : [];
  return [list.slice(0, 12), list.slice(12, 24)];
}

const two = (n: number) => n.toFixed(2);

// The curve's points in a 100 by 44 box; empty under two temperatures.
export function curvePoints(temps: number[]): string {
  if (temps.length < 2) return "";
  const min = Math.min(...temps);
  const max = Math.max(...temps);
  const range = Math.max(1, max - min);
  return temps
    .map((t, i) => two((i * 100) / (temps.length - 1)) + "," + two(8 + (1 - (t - min) / range) * 28))
    .join(" ");
}

export function hourTitle(h: WeatherHour): string {
  return (h.text ?? "") + (given(h.pop) ? ` · 降水概率 ${h.pop}%` : "");
}

export function dayTitle(d: WeatherDay): string {
  return `${d.text ?? ""} · ${d.windDir ?? ""} ${d.windScale ?? ""} 级`;
}

export const NO_PLACE_MESSAGE = '这条活动还没有地点 —— 天气是查"哪儿"的天气，先定个地点';

// Where the panel asks for weather: the selected city, else the task's place.
export function weatherPlace(
  cities: WeatherCity[],
  selected: string | null,
  task: { lng?: number | null; lat?: number | null },
): { lng: number; lat: number } | null {
  const city = selected === null ? undefined : cities.find((c) => c.name === selected);
  if (city) return { lng: city.lng, lat: city.lat };
  return given(task.lng) && given(task.lat) ? { lng: task.lng, lat: task.lat } : null;
}

export type CityLookup = (name: string) => Promise<{ lng: number; lat: number }>;

// The renamed list: unchanged names keep their entries, changed ones are
// looked up one by one; a blank name or a failed look-up stops it all.
export async function renameCities(cities: WeatherCity[], names: string[], lookup: CityLookup): Promise<WeatherCity[]> {
  const trimmed = names.map((n) => n.trim());
  if (trimmed.some((n) => n === "")) throw new Error("城市名不能为空");
  const out: WeatherCity[] = [];
  for (let i = 0; i < cities.length; i++) {
    const name = trimmed[i] ?? cities[i]!.name;
    if (name === cities[i]!.name) {
      out.push(cities[i]!);
      continue;
    }
    const at = await lookup(name);
    out.push({ name, lng: at.lng, lat: at.lat });
  }
  return out;
}
