// Everything the page keeps in the browser. The session token lives in the
// tab's session storage only; the rest is shared by the tabs of the origin.
// Reads that fail or find unreadable text give the default; failed writes
// are ignored unless said otherwise.

const TOKEN = "tamrisk.token";

function local(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function session(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function readText(key: string): string | null {
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeText(key: string, value: string): void {
  try {
    local()?.setItem(key, value);
  } catch {
    /* a full or refused storage keeps the old value */
  }
}

function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function removeLocalToken(): void {
  try {
    local()?.removeItem(TOKEN);
  } catch {
    /* nothing to clean */
  }
}

export function getToken(): string | null {
  try {
    const value = session()?.getItem(TOKEN);
    if (value) return value;
  } catch {
    return null;
  }
  // A token must never outlive the tab: any copy in local storage is stale.
  removeLocalToken();
  return null;
}

export function setToken(token: string | null | undefined): void {
  try {
    if (token) session()?.setItem(TOKEN, token);
    else session()?.removeItem(TOKEN);
  } catch {
    /* ignored */
  }
  removeLocalToken();
}

export function getEmail(): string {
  return readText("tamrisk.email") ?? "";
}

export function setEmail(email: string): void {
  writeText("tamrisk.email", email.trim());
}

export type ThemeChoice = "light" | "dark" | "auto";

export function getTheme(): ThemeChoice {
  const v = readText("tamrisk.theme");
  return v === "light" || v === "dark" ? v : "auto";
}

export function setTheme(theme: ThemeChoice): void {
  writeText("tamrisk.theme", theme);
}

export function getAvatar(): string | null {
  return readText("tamrisk.avatar");
}

// Unlike the other settings, a lost avatar is worth telling the user about.
export function setAvatar(dataUrl: string | null): void {
  try {
    const store = globalThis.localStorage;
    if (dataUrl === null) store.removeItem("tamrisk.avatar");
    else store.setItem("tamrisk.avatar", dataUrl);
  } catch (e) {
    throw new Error("头像没存上（本地存储写不进去）：" + (e instanceof Error ? e.message : String(e)));
  }
}

export function getHiddenMembers(): string[] {
  const v = readJson("tamrisk.hiddenMembers");
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function setHiddenMembers(ids: string[]): void {
  writeText("tamrisk.hiddenMembers", JSON.stringify(ids));
}

export interface CalViewPrefs {
  weekNumbers: boolean;
  showWeekends: boolean;
  weekStart: 0 | 1;
  hourHeight: 40 | 48 | 60 | 72;
}

function record(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function getCalViewPrefs(): CalViewPrefs {
  const v = record(readJson("tamrisk.calViewPrefs"));
  const h = v.hourHeight;
  return {
    weekNumbers: v.weekNumbers !== false,
    showWeekends: v.showWeekends !== false,
    weekStart: v.weekStart === 1 ? 1 : 0,
    hourHeight: h === 40 || h === 48 || h === 60 || h === 72 ? h : 48,
  };
}

export function setCalViewPrefs(prefs: CalViewPrefs): void {
  writeText("tamrisk.calViewPrefs", JSON.stringify(prefs));
}

export interface NotifyPrefs {
  eventOn: boolean;
  eventLead: number;
  meetingOn: boolean;
  meetingLead: number;
}

export function getNotifyPrefs(): NotifyPrefs {
  const v = record(readJson("tamrisk.notifyPrefs"));
  const lead = (x: unknown, allowed: number[]) => (typeof x === "number" && allowed.includes(x) ? x : 5);
  return {
    eventOn: v.eventOn !== false,
    eventLead: lead(v.eventLead, [5, 10, 15, 30, 60]),
    meetingOn: v.meetingOn !== false,
    meetingLead: lead(v.meetingLead, [5, 10, 15, 30]),
  };
}

export function setNotifyPrefs(prefs: NotifyPrefs): void {
  writeText("tamrisk.notifyPrefs", JSON.stringify(prefs));
}

export function getMeetingWindowHours(): number {
  const text = readText("tamrisk.meetingWindowHours");
  const n = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(n) && n > 0 ? n : 4;
}

export function setMeetingWindowHours(hours: number): void {
  writeText("tamrisk.meetingWindowHours", String(hours));
}

const THREE_DAYS_MS = 259_200_000;
const HOUR_MS = 3_600_000;

export function getNotifySent(now = Date.now()): Record<string, number> {
  const v = record(readJson("tamrisk.notifySent"));
  const out: Record<string, number> = {};
  for (const [key, at] of Object.entries(v)) {
    if (typeof at === "number" && at > now - THREE_DAYS_MS) out[key] = at;
  }
  return out;
}

export function setNotifySent(sent: Record<string, number>): void {
  writeText("tamrisk.notifySent", JSON.stringify(sent));
}

export function getNotifyHour(now = Date.now()): number[] {
  const v = readJson("tamrisk.notifyHour");
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === "number" && now - x < HOUR_MS) : [];
}

export function setNotifyHour(times: number[]): void {
  writeText("tamrisk.notifyHour", JSON.stringify(times));
}

export function getInboxCursor(now = Date.now()): number {
  const text = readText("tamrisk.inboxCursor");
  const n = text === null ? NaN : Number(text);
  if (!Number.isFinite(n) || n === 0) {
    setInboxCursor(now);
    return now;
  }
  return n;
}

export function setInboxCursor(cursor: number): void {
  writeText("tamrisk.inboxCursor", String(cursor));
}

export function getWeatherCity(): string | null {
  return readText("tamrisk.weatherCity");
}

export function setWeatherCity(name: string): void {
  writeText("tamrisk.weatherCity", name);
}

export interface WeatherCity {
  name: string;
  lng: number;
  lat: number;
}

export const DEFAULT_WEATHER_CITIES: readonly WeatherCity[] = [
  { name: "北京", lng: 116.4074, lat: 39.9042 },
  { name: "上海", lng: 121.4737, lat: 31.2304 },
  { name: "广州", lng: 113.2644, lat: 23.1291 },
];

export function getWeatherCities(): WeatherCity[] {
  const v = readJson("tamrisk.weatherCities");
  const ok =
    Array.isArray(v) &&
    v.length > 0 &&
    v.every((c) => {
      const r = record(c);
      return typeof r.name === "string" && typeof r.lng === "number" && typeof r.lat === "number";
    });
  return ok ? (v as WeatherCity[]).map((c) => ({ name: c.name, lng: c.lng, lat: c.lat })) : DEFAULT_WEATHER_CITIES.map((c) => ({ ...c }));
}

export function setWeatherCities(cities: WeatherCity[]): void {
  writeText("tamrisk.weatherCities", JSON.stringify(cities));
}

export function getAgentJoinedAck(): number {
  const n = Number(readText("tamrisk.agentJoinedAck"));
  return Number.isFinite(n) ? n : 0;
}

export function setAgentJoinedAck(at: number): void {
  writeText("tamrisk.agentJoinedAck", String(at));
}
