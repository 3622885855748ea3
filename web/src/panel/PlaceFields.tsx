// The place and weather rows, with the map picker or the weather panel
// opened under the button that asked for it (one at a time).
import { useState } from "preact/hooks";
import { hasPlace } from "../lib/task_panel";
import type { Task } from "../lib/types";
import type { Anchor } from "../place/FloatingWindow";
import { PlacePicker } from "../place/PlacePicker";
import { WeatherPanel } from "../place/WeatherPanel";

const anchorOf = (el: EventTarget | null): Anchor => {
  const r = (el as HTMLElement).getBoundingClientRect();
  return { left: r.left, bottom: r.bottom };
};

interface PlaceFieldsProps {
  task: Task | null;
  onApplied(): void;
  onError(message: string): void;
}

export function PlaceFields({ task, onApplied, onError }: PlaceFieldsProps) {
  const [picker, setPicker] = useState<Anchor | null>(null);
  const [weather, setWeather] = useState<Anchor | null>(null);
  const onPlace = (a: Anchor) => {
    setWeather(null);
    setPicker(a);
  };
  const onWeather = (a: Anchor) => {
    setPicker(null);
    setWeather(a);
  };
  const draftTitle = "先创建这条活动，再定地点";
  const located = task !== null && hasPlace(task);
  return (
    <>
      <div class="panel-field place-field">
        <div class="panel-label">地点</div>
        <div class="panel-row">
          <button
            type="button"
            class="panel-value place-button"
            disabled={!task}
            title={task ? "在地图上选地点" : draftTitle}
            onClick={(e) => onPlace(anchorOf(e.currentTarget))}
          >
            {task?.place || "选个地点"}
          </button>
          {task?.placeFuzzy && (
            <span class="panel-tag" title="高德只匹配到一个大概范围（没落到具体地点），建议打开地图确认一下">
              模糊匹配
            </span>
          )}
          {located && (
            <button
              type="button"
              class="panel-small"
              title={`${task.lng}, ${task.lat} · 点开在地图上核对`}
              onClick={(e) => onPlace(anchorOf(e.currentTarget))}
            >
              看地图
            </button>
          )}
        </div>
      </div>
      <div class="panel-field weather-field">
        <div class="panel-label">天气</div>
        <button
          type="button"
          class="panel-value weather-button"
          disabled={!located}
          title={!task ? draftTitle : located ? "看看这个地点的天气" : "天气按地点查 —— 先在上面定个地点"}
          onClick={(e) => onWeather(anchorOf(e.currentTarget))}
        >
          {located ? "天气 · 点开看今天和未来 24 小时" : "先定地点才有天气"}
        </button>
      </div>
      {picker && task && (
        <PlacePicker
          taskId={task.id}
          place={task.place}
          lng={task.lng}
          lat={task.lat}
          anchor={picker}
          onCancel={() => setPicker(null)}
          onApplied={() => {
            setPicker(null);
            onApplied();
          }}
          onError={onError}
        />
      )}
      {weather && task && <WeatherPanel task={task} anchor={weather} onClose={() => setWeather(null)} onError={onError} />}
    </>
  );
}
