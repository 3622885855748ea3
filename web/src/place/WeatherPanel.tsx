// The weather panel: now, 24 hours and 7 days for the task's place or one of
// three saved cities, with clothing advice from the feeling temperature.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { getWeatherCities, getWeatherCity, setWeatherCities, setWeatherCity, type WeatherCity } from "../lib/storage";
import {
  NO_PLACE_MESSAGE,
  clockOf,
  curvePoints,
  dayCellLabel,
  dayTitle,
  hourRows,
  hourTitle,
  kindLabel,
  renameCities,
  todayRowLabel,
  weatherKind,
  weatherPlace,
  wearAdvice,
  type WeatherAnswer,
  type WeatherHour,
} from "../lib/weather";
import { FloatingWindow, type Anchor } from "./FloatingWindow";
import { WeatherIcon } from "./WeatherIcon";
import { errorText } from "../lib/errors";
import { isActingEnter } from "../lib/keys";

export interface WeatherPanelProps {
  task: { lng?: number | null; lat?: number | null };
  anchor: Anchor;
  onClose(): void;
  onError(message: string): void;
}

const given = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
const deg = (n: number) => Math.round(n) + "°";

function clearWeatherCity() {
  try {
    localStorage.removeItem("tamrisk.weatherCity");
  } catch {
    /* nothing stored */
  }
}

function HourRow({ label, hours }: { label: string; hours: WeatherHour[] }) {
  const temps = hours.map((h) => h.temp).filter(given);
  const points = curvePoints(temps);
  return (
    <div class="weather-hours">
      <div class="weather-row-label">{label}</div>
      {points !== "" && (
        <svg class="weather-curve" viewBox="0 0 100 44" preserveAspectRatio="none" aria-hidden="true">
          <polyline points={points} fill="none" stroke="var(--accent)" stroke-width="0.7" vector-effect="non-scaling-stroke" />
        </svg>
      )}
      <div class="weather-cells">
        {hours.map((h, i) => {
          const clock = clockOf(h.time);
          return (
            <div class="weather-hour" key={i} title={hourTitle(h)}>
              <span>{clock ?? ""}</span>
              <WeatherIcon icon={h.icon} size={22} />
              <span>{given(h.temp) ? deg(h.temp) : ""}</span>
              {clock === "00:00" && <span class="weather-badge">次日</span>}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function WeatherPanel({ task, anchor, onClose, onError }: WeatherPanelProps) {
  const [cities, setCities] = useState<WeatherCity[]>(getWeatherCities);
  const [selected, setSelected] = useState<string | null>(() => {
    const name = getWeatherCity();
    return name !== null && getWeatherCities().some((c) => c.name === name) ? name : null;
  });
  const [weather, setWeather] = useState<WeatherAnswer | null>(null);
  const [loading, setLoading] = useState("");
  const [renaming, setRenaming] = useState<string[] | null>(null);
  const [saving, setSaving] = useState(false);
  const [refreshes, setRefreshes] = useState(0);
  const callbacks = useRef({ onClose, onError });
  callbacks.current = { onClose, onError };

  const place = weatherPlace(cities, selected, task);
  const placeKey = place ? place.lng + "," + place.lat : "";

  useEffect(() => {
    if (!place) {
      callbacks.current.onError(NO_PLACE_MESSAGE);
      callbacks.current.onClose();
      return;
    }
    let alive = true;
    setLoading("正在取天气…");
    api
      .weather(place.lng, place.lat)
      .then((answer) => {
        if (!alive) return;
        setWeather((answer ?? {}) as WeatherAnswer);
        setLoading("");
      })
      .catch((e) => {
        if (!alive) return;
        callbacks.current.onError(errorText(e));
        callbacks.current.onClose();
      });
    return () => {
      alive = false;
    };
  }, [placeKey, selected, refreshes]);

  const select = (name: string | null) => {
    setSelected(name);
    if (name === null) clearWeatherCity();
    else setWeatherCity(name);
  };

  const save = async () => {
    if (!renaming || saving) return;
    setSaving(true);
    try {
      const next = await renameCities(cities, renaming, async (name) => {
        const at = await api.city(name);
        if (!given(at?.lng) || !given(at?.lat)) throw new Error("高德找不到「" + name + "」这个城市");
        return { lng: at.lng, lat: at.lat };
      });
      const index = selected === null ? -1 : cities.findIndex((c) => c.name === selected);
      setCities(next);
      setWeatherCities(next);
      if (index >= 0 && next[index]!.name !== selected) select(next[index]!.name);
      setRenaming(null);
    } catch (e) {
      onError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const w = weather;
  const wear = w ? wearAdvice(w) : null;
  const [today, tomorrow] = hourRows(w?.hours);
  const days = Array.isArray(w?.days) ? w!.days! : [];
  const obsClock = clockOf(w?.obsTime);

  return (
    <FloatingWindow
      width={786}
      height={640}
      anchor={anchor}
      title="天气"
      bodyClass="weather-body"
      onClose={onClose}
      footerLeft={
        <button type="button" onClick={() => setRefreshes((n) => n + 1)}>
          刷新
        </button>
      }
      footerRight={
        <button type="button" class="primary" onClick={onClose}>
          知道了
        </button>
      }
    >
      {renaming ? (
        <div class="weather-rename">
          <div class="weather-block-title">修改城市名</div>
          {renaming.map((name, i) => (
            <input
              key={i}
              value={name}
              onInput={(e) => {
                const value = e.currentTarget.value;
                setRenaming((r) => r && r.map((x, j) => (j === i ? value : x)));
              }}
              onKeyDown={(e) => {
                if (isActingEnter(e)) void save();
                else if (e.key === "Escape") setRenaming(null);
              }}
            />
          ))}
          <button type="button" class="primary" disabled={saving} onClick={() => void save()}>
            {saving ? "保存中…" : "保存"}
          </button>
          <button type="button" onClick={() => setRenaming(null)}>
            取消
          </button>
        </div>
      ) : (
        <div class="weather-tabs" role="tablist">
          <button
            type="button"
            role="tab"
            title="看这条活动所在地点的天气"
            aria-selected={selected === null}
            onClick={() => select(null)}
          >
            活动地点
          </button>
          {cities.map((c) => (
            <button key={c.name} type="button" role="tab" aria-selected={selected === c.name} onClick={() => select(c.name)}>
              {c.name}
            </button>
          ))}
          <button type="button" class="weather-rename-button" title="改城市名" onClick={() => setRenaming(cities.map((c) => c.name))}>
            改
          </button>
        </div>
      )}
      {loading !== "" && <div class="weather-loading">{loading}</div>}
      {w && wear && (
        <>
          <div class="weather-wear">
            <div class="weather-block-title">穿衣建议</div>
            <div class="weather-advice">{wear.advice}</div>
            {wear.tips !== "" && <div class="weather-tips">{wear.tips}</div>}
            <div class="weather-dim">按体感温度推算</div>
          </div>
          <div class="weather-now">
            <div class="weather-temp">{given(w.temp) ? deg(w.temp) : ""}</div>
            <div class="weather-text">{w.text || kindLabel(weatherKind(w.icon))}</div>
            <WeatherIcon icon={w.icon} size={56} />
            {given(w.tempMin) && given(w.tempMax) && (
              <div class="weather-range">
                今天 {Math.round(w.tempMin)}° – {Math.round(w.tempMax)}°
              </div>
            )}
            <div class="weather-facts">
              {given(w.feelsLike) && <span>{deg(w.feelsLike)} 体感</span>}
              {given(w.humidity) && <span>{Math.round(w.humidity)}% 湿度</span>}
              {w.windScale ? (
                <span>
                  {w.windScale} 级 {w.windDir ?? ""}
                </span>
              ) : null}
              {obsClock && <span>{obsClock} 观测</span>}
            </div>
          </div>
          <HourRow label={todayRowLabel(w.obsTime)} hours={today} />
          {tomorrow.length > 0 && <HourRow label="明天" hours={tomorrow} />}
          {days.length > 0 && (
            <div class="weather-days">
              <div class="weather-block-title">未来 7 天</div>
              <div class="weather-cells">
                {days.map((d, i) => {
                  const label = dayCellLabel(i, d.date);
                  return (
                    <div class="weather-day" key={i} title={dayTitle(d)}>
                      <span>{label.day}</span>
                      <span>{label.weekday}</span>
                      <WeatherIcon icon={d.icon} size={24} />
                      <span>
                        {given(d.tempMin) ? Math.round(d.tempMin) : ""}° / {given(d.tempMax) ? Math.round(d.tempMax) : ""}°
                      </span>
                      <span class="weather-dim">
                        {d.windDir ?? ""} {d.windScale ?? ""}
                      </span>
                    </div>
                  );
                })}
              </div>
            </div>
          )}
        </>
      )}
    </FloatingWindow>
  );
}
