// The place picker: a map on which the user finds, pins and confirms the
// task's place, with routes and rough rail and air times from where they are.
// The map is the map service's script; the server names the place.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { copyText } from "../lib/clipboard";
import {
  SAME_SPOT_HINT,
  estimateHint,
  estimateLine,
  estimateTrip,
  greatCircleKm,
  navigationLink,
  pointOf,
  routeLine,
  suggestionsFrom,
  summarizeRoute,
  type Estimate,
  type EstimateMode,
  type Point,
  type RouteMode,
  type RouteSummary,
  type Suggestion,
} from "../lib/place";
import { FloatingWindow, type Anchor } from "./FloatingWindow";
import { loadMapApi, loadMapPlugins, type MapLib } from "./map_api";
import { errorText } from "../lib/errors";
import { isActingEnter } from "../lib/keys";

export interface PlacePickerProps {
  taskId: string;
  place: string | null | undefined;
  lng: number | null | undefined;
  lat: number | null | undefined;
  anchor: Anchor;
  onCancel(): void;
  onApplied(): void;
  onError(message: string): void;
}

const DEFAULT_CENTRE: [number, number] = [116.397, 39.908];
const SUGGEST_DELAY_MS = 220;
const LOCATE_FALLBACK_MS = 3_000;
const LOCATE_GIVE_UP_MS = 9_000;

export function PlacePicker(props: PlacePickerProps) {
  const taskPin = typeof props.lng === "number" && typeof props.lat === "number" ? { lng: props.lng, lat: props.lat } : null;
  const [ready, setReady] = useState(false);
  const [busy, setBusy] = useState<string>("正在加载地图…");
  const [search, setSearch] = useState("");
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [pin, setPinState] = useState<Point | null>(taskPin);
  const [placeName, setPlaceName] = useState(props.place ?? "");
  const [me, setMe] = useState<Point | null>(null);
  const [route, setRoute] = useState<RouteSummary | null>(null);
  const [estimates, setEstimates] = useState<Partial<Record<EstimateMode, Estimate>>>({});
  const [hint, setHint] = useState("");
  const area = useRef<HTMLDivElement>(null);
  const lib = useRef<MapLib>(null);
  const map = useRef<MapLib>(null);
  const marker = useRef<MapLib>(null);
  const routeDrawer = useRef<MapLib>(null);
  const alive = useRef(true);
  const pinRef = useRef<Point | null>(taskPin);
  const callbacks = useRef(props);
  callbacks.current = props;

  const setPin = (p: Point) => {
    pinRef.current = p;
    setPinState(p);
    const AMap = lib.current;
    if (!AMap || !map.current) return;
    if (marker.current) {
      marker.current.setPosition([p.lng, p.lat]);
      return;
    }
    marker.current = new AMap.Marker({ position: [p.lng, p.lat], draggable: true, cursor: "move" });
    marker.current.on("dragend", (e: { lnglat?: unknown }) => {
      const at = pointOf(e.lnglat);
      if (at) setPin(at);
    });
    map.current.add(marker.current);
  };

  // Opening: the script, its plug-ins, then the map.
  useEffect(() => {
    alive.current = true;
    (async () => {
      let AMap: MapLib;
      try {
        AMap = await loadMapApi();
      } catch (e) {
        if (!alive.current) return;
        callbacks.current.onError(errorText(e));
        callbacks.current.onCancel();
        return;
      }
      // Plug-ins that did not arrive are each feature's own concern.
      await loadMapPlugins(AMap).catch(() => {});
      if (!alive.current || !area.current) return;
      lib.current = AMap;
      const centre = taskPin ? [taskPin.lng, taskPin.lat] : DEFAULT_CENTRE;
      const m = new AMap.Map(area.current, { zoom: 15, scrollWheel: true, viewMode: "2D", center: centre });
      map.current = m;
      (window as unknown as Record<string, unknown>).__tamriskMap = m;
      m.on("click", (e: { lnglat?: unknown }) => {
        const at = pointOf(e.lnglat);
        if (at) setPin(at);
      });
      if (taskPin) setPin(taskPin);
      else if (AMap.CitySearch) {
        new AMap.CitySearch().getLocalCity((status: string, result: { bounds?: unknown }) => {
          if (alive.current && status === "complete" && result?.bounds) m.setBounds(result.bounds);
        });
      }
      setReady(true);
      setBusy("");
    })();
    return () => {
      alive.current = false;
      map.current?.destroy?.();
      map.current = null;
      marker.current = null;
    };
  }, []);

  // Suggestions, 220 ms after the last keystroke.
  useEffect(() => {
    if (search.trim() === "") {
      setSuggestions([]);
      return;
    }
    const AMap = lib.current;
    if (!AMap?.AutoComplete) return;
    const timer = setTimeout(() => {
      new AMap.AutoComplete({ city: "全国" }).search(search, (status: string, result: { tips?: unknown }) => {
        if (alive.current && status === "complete") setSuggestions(suggestionsFrom(result?.tips));
      });
    }, SUGGEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, ready]);

  const choose = (s: Suggestion) => {
    setSuggestions([]);
    setSearch(s.name);
    setPlaceName(s.name);
    setPin({ lng: s.lng, lat: s.lat });
  };

  const geocodeAddress = async (text: string) => {
    setBusy("查地址…");
    try {
      const answer = await api.geocodeTask(props.taskId, { address: text });
      if (!alive.current) return;
      const at = pointOf(answer);
      if (at) {
        setPin(at);
        map.current?.setCenter([at.lng, at.lat]);
      }
      setPlaceName(answer.place ?? text);
      if (answer.fuzzy) props.onError("高德只匹配到一个大概位置（" + (answer.place ?? text) + "），建议在地图上点准一点");
    } catch (e) {
      if (alive.current) props.onError(errorText(e));
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const searchNow = () => {
    const text = search.trim();
    if (text === "") return;
    setSuggestions([]);
    const AMap = lib.current;
    if (!AMap?.PlaceSearch) return void geocodeAddress(text);
    new AMap.PlaceSearch({ pageSize: 1, extensions: "all" }).search(
      text,
      (status: string, result: { poiList?: { pois?: { name?: string; location?: unknown }[] } }) => {
        const poi = status === "complete" ? result?.poiList?.pois?.[0] : undefined;
        const at = pointOf(poi?.location);
        if (!alive.current) return;
        if (!poi || !at) return void geocodeAddress(text);
        setPin(at);
        map.current?.setCenter([at.lng, at.lat]);
        setPlaceName(poi.name || text);
      },
    );
  };

  const locate = () => {
    const AMap = lib.current;
    setBusy("正在定位…");
    let ended = false;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const end = (found: Point | null, text: string) => {
      if (ended || !alive.current) return;
      ended = true;
      timers.forEach(clearTimeout);
      if (found) {
        setMe(found);
        map.current?.setZoomAndCenter(16, [found.lng, found.lat]);
      }
      setBusy("");
      setHint(text);
    };
    const byServer = async () => {
      if (ended) return;
      try {
        const answer = await api.ipLocate();
        const at = pointOf(answer);
        if (at) return end(at, answer?.place ?? "");
      } catch {
        /* the browser's city is next */
      }
      if (!AMap?.CitySearch) return end(null, "定位失败 —— 直接在地图上找，或上面输入地址");
      new AMap.CitySearch().getLocalCity((status: string, result: { bounds?: { getCenter?: () => unknown } }) => {
        const centre = status === "complete" ? pointOf(result?.bounds?.getCenter?.()) : null;
        if (centre) end(centre, "按城市（浏览器侧）定位，精度只到城市");
        else end(null, "定位失败 —— 直接在地图上找，或上面输入地址");
      });
    };
    timers.push(setTimeout(() => end(null, "这台机器没给定位权限 —— 直接在地图上找，或上面输入地址"), LOCATE_GIVE_UP_MS));
    if (AMap?.Geolocation) {
      timers.push(setTimeout(() => void byServer(), LOCATE_FALLBACK_MS));
      new AMap.Geolocation({ enableHighAccuracy: true, timeout: LOCATE_FALLBACK_MS, showButton: false }).getCurrentPosition(
        (status: string, result: { position?: unknown }) => {
          const at = status === "complete" ? pointOf(result?.position) : null;
          if (at) end(at, "已定位到当前位置");
        },
      );
    } else void byServer();
  };

  const startPoint = (): Point | null => me ?? pointOf(map.current?.getCenter?.());

  const findRoute = (mode: RouteMode) => {
    const AMap = lib.current;
    const to = pinRef.current;
    const from = startPoint();
    if (!to || !from) return;
    routeDrawer.current?.clear?.();
    routeDrawer.current = null;
    const Plugin = mode === "drive" ? AMap?.Driving : AMap?.Walking;
    if (!Plugin) return setHint("路线插件没加载出来 —— 稍后再试");
    setBusy("正在算路线…");
    const drawer = new Plugin({ map: map.current, hideMarkers: true, autoFitView: true, isOutline: false });
    routeDrawer.current = drawer;
    drawer.search(
      [from.lng, from.lat],
      [to.lng, to.lat],
      (status: string, result: { routes?: { distance?: number; time?: number }[] }) => {
        if (!alive.current) return;
        setBusy("");
        const first = status === "complete" ? result?.routes?.[0] : undefined;
        if (!first) {
          setRoute(null);
          setHint("这段路没算出来 —— 换个点试试");
          return;
        }
        setRoute(summarizeRoute(mode, first.distance ?? 0, first.time ?? 0));
      },
    );
  };

  const estimate = (mode: EstimateMode) => {
    const to = pinRef.current;
    const from = startPoint();
    if (!to || !from) return;
    const e = estimateTrip(mode, greatCircleKm(from, to));
    if (!e) return setHint(SAME_SPOT_HINT);
    setEstimates((all) => ({ ...all, [mode]: e }));
    setHint(estimateHint(mode, e));
  };

  const link = () => (pin ? navigationLink(map.current ? startPoint() : null, pin, placeName) : "");

  const goThere = async () => {
    const url = link();
    setBusy("正在打开浏览器…");
    try {
      await api.openUrl(url);
      setHint("已用这台电脑的浏览器打开高德导航");
    } catch {
      setHint("没能打开浏览器 —— 点「复制链接」手动粘：" + url);
    } finally {
      setBusy("");
    }
  };

  const copyLink = async () => {
    const url = link();
    setHint((await copyText(url)) ? "导航链接已复制 —— 粘到浏览器/高德里打开" : "复制失败，手动复制：" + url);
  };

  const apply = async () => {
    const at = pinRef.current;
    if (!at) return;
    setBusy("正在确认地点…");
    try {
      await api.geocodeTask(props.taskId, { lng: at.lng, lat: at.lat });
      if (alive.current) props.onApplied();
    } catch (e) {
      if (alive.current) {
        setBusy("");
        props.onError(errorText(e));
      }
    }
  };

  const fromTitle = me ? "从我当前位置到 📍" : "从地图中心到 📍";
  return (
    <FloatingWindow
      width={786}
      height={596}
      anchor={props.anchor}
      title="选择地点"
      bodyClass="place-body"
      onClose={props.onCancel}
      footerLeft={
        <button type="button" onClick={props.onCancel}>
          取消
        </button>
      }
      footerRight={
        <>
          {busy !== "" && <span class="place-busy">{busy}</span>}
          <button type="button" class="primary" disabled={!pin || busy !== ""} onClick={() => void apply()}>
            设为会议地点
          </button>
        </>
      }
    >
      <div class="place-search">
        <input
          placeholder="输入具体地址"
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e)) {
              e.preventDefault();
              searchNow();
            } else if (e.key === "Escape") props.onCancel();
          }}
        />
        <button type="button" title="把地图挪到我现在的位置" disabled={!ready} onClick={locate}>
          定位到我
        </button>
        {suggestions.length > 0 && (
          <ul class="place-suggestions">
            {suggestions.map((s) => (
              <li key={s.id}>
                <button type="button" onClick={() => choose(s)}>
                  <span>{s.name}</span>
                  <span class="place-dim">{[s.district, s.address].filter((x) => x !== "").join(" ")}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <div class="place-map" ref={area}>
        {!ready && <div class="place-map-busy">{busy}</div>}
      </div>
      <div class="place-tools">
        <button type="button" disabled={!pin} title={fromTitle} onClick={() => findRoute("drive")}>
          驾车
        </button>
        <button type="button" disabled={!pin} title={fromTitle} onClick={() => findRoute("walk")}>
          步行
        </button>
        <button type="button" disabled={!pin} title="按直线距离估高铁时间（不含班次）" onClick={() => estimate("rail")}>
          火车
        </button>
        <button type="button" disabled={!pin} title="按直线距离估飞机时间（不含班次）" onClick={() => estimate("air")}>
          飞机
        </button>
        <button
          type="button"
          disabled={!pin}
          title="用这台电脑的浏览器打开高德导航（真去，不只是看）"
          onClick={() => void goThere()}
        >
          到这去
        </button>
        <button type="button" disabled={!pin} title="复制高德导航链接（粘到浏览器/12306）" onClick={() => void copyLink()}>
          复制链接
        </button>
      </div>
      <div class="place-lines">
        {route && <div class="place-route">{routeLine(route)}</div>}
        {(estimates.rail || estimates.air) && (
          <div class="place-estimates">
            {(["rail", "air"] as const).map((mode) => {
              const e = estimates[mode];
              return e ? <div key={mode}>{estimateLine(mode, e)}</div> : null;
            })}
            <div class="place-dim">不含班次时刻 —— 点「复制链接」去高德 / 12306 查</div>
          </div>
        )}
        {hint !== "" && <div class="place-hint">{hint}</div>}
        {placeName !== "" && (
          <div class="place-name" title={placeName}>
            📍 {placeName}
          </div>
        )}
      </div>
    </FloatingWindow>
  );
}
