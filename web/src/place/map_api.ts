// Loading the map service's browser script, once per page: the key comes
// from our server, the script from the map service. A failed attempt is
// forgotten so the next map tries again.
import { mapScriptUrl } from "../lib/place";
import { getToken } from "../lib/storage";

// The map library is the service's own script; we only call into it.
export type MapLib = any;

const LOAD_LIMIT_MS = 15_000;
export const MAP_PLUGINS = [
  "AMap.AutoComplete",
  "AMap.PlaceSearch",
  "AMap.CitySearch",
  "AMap.Geolocation",
  "AMap.Driving",
  "AMap.Walking",
];

let attempt: Promise<MapLib> | null = null;

async function fetchKey(): Promise<{ key: string; securityJsCode: string }> {
  const token = getToken();
  const res = await fetch("/api/geo/jsconfig", {
    headers: { "content-type": "application/json", ...(token ? { authorization: "Bearer " + token } : {}) },
  });
  if (!res.ok) throw new Error("拿不到地图 key（" + res.status + "）");
  const body = (await res.json()) as { key?: unknown; securityJsCode?: unknown };
  return { key: String(body.key ?? ""), securityJsCode: String(body.securityJsCode ?? "") };
}

async function loadOnce(): Promise<MapLib> {
  const config = await fetchKey();
  const w = window as unknown as Record<string, unknown>;
  w._AMapSecurityConfig = { securityJsCode: config.securityJsCode };
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    const timer = setTimeout(() => reject(new Error("高德 JS API 15 秒还没加载完 —— 网速或域名被拦了")), LOAD_LIMIT_MS);
    script.async = true;
    script.src = mapScriptUrl(config.key);
    script.onload = () => {
      clearTimeout(timer);
      if (w.AMap) resolve(w.AMap);
      else reject(new Error("高德 JS API 加载了但没给出 AMap —— key 或安全密钥可能不对"));
    };
    script.onerror = () => {
      clearTimeout(timer);
      script.remove();
      reject(new Error("高德 JS API 拉不下来（网络不通？）"));
    };
    document.head.appendChild(script);
  });
}

export function loadMapApi(): Promise<MapLib> {
  if (!attempt) {
    attempt = loadOnce();
    attempt.catch(() => {
      attempt = null;
    });
  }
  return attempt;
}

export function loadMapPlugins(AMap: MapLib): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error("高德插件没加载出来：" + MAP_PLUGINS.join(", "))),
      LOAD_LIMIT_MS,
    );
    try {
      AMap.plugin(MAP_PLUGINS, () => {
        clearTimeout(timer);
        resolve();
      });
    } catch {
      /* the timer reports it */
    }
  });
}
