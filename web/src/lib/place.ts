// The place picker's arithmetic and texts: the floating window's scale and
// position, straight-line distances, the rail and air estimates, route
// summaries and the map service's navigation links.

export interface Point {
  lng: number;
  lat: number;
}

// The map service's own addresses (public; the paths and query names are the
// service's, the host is ours to choose).
export const MAP_SCRIPT_URL = "https://webapi.amap.com/maps";
export const MAP_LINK_HOST = "https://uri.amap.com";

// The page's zoom for floating windows: the window against 1440 by 900.
export function floatScale(width?: number, height?: number): number {
  const w = width ?? 1440;
  const h = height ?? 900;
  const raw = Math.round(Math.min(w / 1440, h / 900) * 100) / 100;
  return Math.min(1.35, Math.max(0.85, raw));
}

const MARGIN = 8;

// One axis of a window's position, kept 8 pixels inside the viewport.
export function holdAxis(position: number, viewport: number, size: number): number {
  return Math.min(Math.max(MARGIN, viewport - size - MARGIN), Math.max(MARGIN, position));
}

export function holdPosition(
  at: { x: number; y: number },
  viewport: { width: number; height: number },
  screenSize: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: holdAxis(at.x, viewport.width, screenSize.width),
    y: holdAxis(at.y, viewport.height, screenSize.height),
  };
}

export function greatCircleKm(from: Point, to: Point): number {
  const rad = Math.PI / 180;
  const lat1 = from.lat * rad;
  const lat2 = to.lat * rad;
  const dLat = lat2 - lat1;
  const dLng = (to.lng - from.lng) * rad;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1) * Math.cos(lat2) * Math.sin(dLng / 2) ** 2;
  return 12742 * Math.asin(Math.sqrt(a));
}

export type EstimateMode = "rail" | "air";

export interface Estimate {
  km: number;
  minutes: number;
}

export const SAME_SPOT_HINT = "起点和终点几乎在同一个点 —— 这段不需要火车/飞机";

const ESTIMATE_NAMES: Record<EstimateMode, string> = { rail: "高铁", air: "飞机" };

// Nothing under 1 km: there is no trip to estimate.
export function estimateTrip(mode: EstimateMode, km: number): Estimate | null {
  if (km < 1) return null;
  const minutes = mode === "rail" ? Math.round(40 + (km / 250) * 60) : Math.round(90 + (km / 750) * 60);
  return { km: Math.round(km), minutes };
}

export function estimateHint(mode: EstimateMode, e: Estimate): string {
  return `${ESTIMATE_NAMES[mode]}约 ${e.minutes} 分钟（直线 ${e.km} km，估算，不含班次）`;
}

export function estimateLine(mode: EstimateMode, e: Estimate): string {
  return `${ESTIMATE_NAMES[mode]} 约 ${e.minutes} 分钟（直线 ${e.km} km · 估算）`;
}

export type RouteMode = "drive" | "walk";

export interface RouteSummary {
  mode: RouteMode;
  km: number;
  minutes: number;
}

export function summarizeRoute(mode: RouteMode, distanceMeters: number, timeSeconds: number): RouteSummary {
  return {
    mode,
    km: Math.round(distanceMeters / 100) / 10,
    minutes: Math.max(1, Math.round(timeSeconds / 60)),
  };
}

export function routeLine(r: RouteSummary): string {
  return `${r.mode === "drive" ? "驾车" : "步行"} 约 ${r.km.toFixed(1)} km · ${r.minutes} 分钟`;
}

// The navigation link from a start, else (no map yet) the marker link.
export function navigationLink(start: Point | null, pin: Point, placeName: string): string {
  const name = encodeURIComponent(placeName.trim() === "" ? "目的地" : placeName);
  if (!start) return `${MAP_LINK_HOST}/marker?position=${pin.lng},${pin.lat}&name=${name}`;
  return (
    `${MAP_LINK_HOST}/navigation?from=${start.lng},${start.lat},我的位置` +
    `&to=${pin.lng},${pin.lat},${name}&mode=car`
  );
}

export function mapScriptUrl(key: string): string {
  return `${MAP_SCRIPT_URL}?v=2.0&key=${encodeURIComponent(key)}`;
}

export interface Suggestion {
  id: string;
  name: string;
  district: string;
  address: string;
  lng: number;
  lat: number;
}

// The map's auto-complete tips that carry a location, at most six.
export function suggestionsFrom(tips: unknown): Suggestion[] {
  if (!Array.isArray(tips)) return [];
  const out: Suggestion[] = [];
  for (const tip of tips) {
    if (out.length >= 6) break;
    const t = (tip ?? {}) as Record<string, unknown>;
    const at = pointOf(t.location);
    if (!at) continue;
    out.push({
      id: typeof t.id === "string" && t.id !== "" ? t.id : String(out.length),
      name: typeof t.name === "string" ? t.name : "",
      district: typeof t.district === "string" ? t.district : "",
      address: typeof t.address === "string" ? t.address : "",
      ...at,
    });
  }
  return out;
}

// A map location: an object with lng and lat numbers (or getters), or none.
export function pointOf(value: unknown): Point | null {
  if (!value || typeof value !== "object") return null;
  const v = value as { lng?: unknown; lat?: unknown; getLng?: () => number; getLat?: () => number };
  const lng = typeof v.getLng === "function" ? v.getLng() : v.lng;
  const lat = typeof v.getLat === "function" ? v.getLat() : v.lat;
  return typeof lng === "number" && typeof lat === "number" && Number.isFinite(lng) && Number.isFinite(lat)
    ? { lng, lat }
    : null;
}
