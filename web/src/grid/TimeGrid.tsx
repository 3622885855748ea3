// The time grid of the day, N-day and week views: hour scale, all-day row,
// timed chips, now line, draft block and the drag gestures.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { sameDay, startOfDay, weekdayName, zoneOffsetLabel } from "../lib/dates";
import { previewLabel, snap, DAY_MIN, type DragOutcome } from "../lib/drag";
import { atWallMinute, chipBox, chipTimes, chipTooltip, draftBox, eventColor, nowLineTop, tasksStartingOn, timeGridDays, timedChipsOn, clock } from "../lib/layout";
import type { Task } from "../lib/types";
import { GridMenus, type GridMenuActions, type GridMenu } from "./menus";
import { useGridDrag } from "./useGridDrag";
import "../styles/grid.css";

export type TimeGridProps = GridMenuActions & Pick<AppState, "act" | "cancelDraft" | "clearSelection" | "draft" | "flash" | "members" | "openTaskById" | "select" | "selectDay" | "selectedDay" | "selectedIds" | "span" | "startDraft" | "viewPrefs" | "visibleTasks">;

const NOW_TICK_MS = 60_000;
const HOURS = Array.from({ length: 24 }, (_, h) => String(h).padStart(2, "0") + ":00");

export const DETACHED_MARK_TIP = "这是重复活动里单独改过的一次";

function useNow(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), NOW_TICK_MS);
    return () => clearInterval(id);
  }, []);
  return now;
}

export function DetachedMark({ task }: { task: Task }) {
  if (!task.recurrenceParent) return null;
  return (
    <span class="detached-mark" title={DETACHED_MARK_TIP}>
      改
    </span>
  );
}

export function TimeGrid(app: TimeGridProps) {
  const hourHeight = app.viewPrefs.hourHeight;
  const days = useMemo(
    () => timeGridDays(app.selectedDay, app.span, app.viewPrefs.showWeekends),
    [app.selectedDay.getTime(), app.span, app.viewPrefs.showWeekends],
  );
  const dayStarts = days.map((d) => d.getTime());
  const now = useNow();
  const today = new Date(now);
  const body = useRef<HTMLDivElement>(null);
  const columns = useRef<HTMLDivElement>(null);
  const [openAllDay, setOpenAllDay] = useState<Set<number>>(new Set());
  const [menu, setMenu] = useState<GridMenu | null>(null);

  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 7 * hourHeight;
  }, []);

  const onOutcome = (o: DragOutcome) => {
    if (o.kind === "create") return app.startDraft({ startAt: o.startAt, endAt: o.endAt });
    const times = o.kind === "move" ? { startAt: o.startAt, endAt: o.endAt } : { endAt: o.endAt };
    app.act([o.taskId], { kind: "times", ...times });
  };
  const drag = useGridDrag({ columns: () => columns.current, hourHeight, dayStarts, onOutcome });
  const preview = drag.preview;

  const toggleAllDay = (t: number) =>
    setOpenAllDay((s) => {
      const next = new Set(s);
      if (next.has(t)) next.delete(t);
      else next.add(t);
      return next;
    });

  const minuteAt = (e: MouseEvent, col: HTMLElement) =>
    snap(((e.clientY - col.getBoundingClientRect().top) / hourHeight) * 60);

  return (
    <div class="tg" style={{ "--hour-h": hourHeight + "px", "--tg-cols": String(days.length) }} data-cols={days.length}>
      <div class="tg-head">
        <div class="tg-gutter-cell">
          <span>{zoneOffsetLabel(days[0] ?? app.selectedDay)}</span>
          <span class="tg-plus">+</span>
        </div>
        {days.map((d) => (
          <button
            type="button"
            key={d.getTime()}
            class="tg-dayhead"
            data-today={String(sameDay(d, today))}
            data-selected={String(sameDay(d, app.selectedDay))}
            onClick={() => app.selectDay(d)}
          >
            <span class="tg-weekday">{weekdayName(d)}</span>
            <span class="tg-daynum">{d.getDate()}</span>
          </button>
        ))}
      </div>
      <div class="tg-allday">
        <div class="tg-gutter-cell">全天</div>
        {days.map((d) => {
          const starting = tasksStartingOn(app.visibleTasks, d);
          const allDay = starting.filter((t) => t.allDay);
          const open = openAllDay.has(d.getTime());
          return (
            <div class="tg-allday-cell" key={d.getTime()}>
              {starting.length > 0 && (
                <button type="button" class="tg-allday-toggle" data-open={String(open)} onClick={() => toggleAllDay(d.getTime())}>
                  <span class="chevron">{open ? "▾" : "▸"}</span>
                  {starting.length} 个活动
                </button>
              )}
              {open &&
                allDay.map((t) => (
                  <div class="allday-chip" key={t.id} style={{ "--ev": eventColor(t, app.members) }}>
                    <span class="chip-title">{t.title}</span>
                    <DetachedMark task={t} />
                  </div>
                ))}
            </div>
          );
        })}
      </div>
      <div class="tg-body" ref={body}>
        <div class="tg-inner" style={{ height: 24 * hourHeight + "px" }}>
          <div class="tg-gutter">
            {HOURS.map((h) => (
              <div class="tg-hour-label" key={h}>
                {h}
              </div>
            ))}
          </div>
          <div class="tg-cols" ref={columns}>
            {days.map((d, index) => {
              const dayStart = d.getTime();
              const isToday = sameDay(d, today);
              const weekend = d.getDay() === 0 || d.getDay() === 6;
              const chips = timedChipsOn(app.visibleTasks, d);
              const draft = app.draft && sameDay(new Date(app.draft.startAt), d) ? app.draft : null;
              const flash = app.flash && app.flash.date === startOfDay(d).getTime() ? app.flash : null;
              return (
                <div
                  class="tg-col"
                  key={dayStart}
                  data-date={dayStart}
                  data-today={String(isToday)}
                  data-weekend={String(weekend)}
                  onPointerDown={(e) => {
                    if (e.button !== 0) return;
                    app.clearSelection();
                    if (app.draft) {
                      app.cancelDraft();
                      return;
                    }
                    drag.startCreate(e);
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    const minute = Math.min(minuteAt(e, e.currentTarget), DAY_MIN);
                    setMenu({ kind: "slot", x: e.clientX, y: e.clientY, slot: atWallMinute(dayStart, minute) });
                  }}
                >
                  {HOURS.map((h) => (
                    <div class="tg-hour" key={h} />
                  ))}
                  {chips.map((t) => {
                    const box = chipBox(t.startAt!, t.endAt, dayStart, hourHeight);
                    const dragging = preview !== null && preview.taskId === t.id;
                    return (
                      <div
                        key={t.id}
                        class="tg-chip"
                        data-task-id={t.id}
                        data-selected={String(app.selectedIds.includes(t.id))}
                        data-ghost={String(dragging)}
                        title={chipTooltip(t)}
                        style={{ top: box.top + "px", height: box.height + "px", "--ev": eventColor(t, app.members) }}
                        onPointerDown={(e) => {
                          if (e.button !== 0) return;
                          const onHandle = (e.target as HTMLElement).classList.contains("tg-resize");
                          if (onHandle) drag.startResize(e, t, index);
                          else drag.startMove(e, t, index);
                        }}
                        onClick={(e) => app.select(t.id, e.ctrlKey || e.metaKey)}
                        onDblClick={() => app.openTaskById(t.id)}
                        onContextMenu={(e) => {
                          e.preventDefault();
                          e.stopPropagation();
                          setMenu({ kind: "event", x: e.clientX, y: e.clientY, task: t });
                        }}
                      >
                        <span class="chip-ribbon" />
                        <span class="chip-body">
                          <span class="chip-title">{t.title}</span>
                          <DetachedMark task={t} />
                          {t.note && t.note.trim() !== "" && <span class="chip-note-mark">有描述</span>}
                          <span class="chip-time">{chipTimes(t)}</span>
                        </span>
                        <span class="tg-resize" />
                      </div>
                    );
                  })}
                  {isToday && (
                    <div class="now-line" style={{ top: nowLineTop(now, dayStart, hourHeight) + "px" }}>
                      <span class="now-pill">{clock(now)}</span>
                    </div>
                  )}
                  {draft && (
                    <div class="draft-block" style={boxStyle(draftBox(draft.startAt, draft.endAt, dayStart, hourHeight))}>
                      {clock(draft.startAt)} – {clock(draft.endAt)}
                    </div>
                  )}
                  {flash && <div class="pick-flash" key={flash.count} />}
                  {preview && preview.day === index && (
                    <div
                      class={preview.kind === "create" ? "create-box" : "drag-preview"}
                      style={{
                        top: (preview.start / 60) * hourHeight + "px",
                        height: Math.max(12, ((preview.end - preview.start) / 60) * hourHeight) + "px",
                        "--ev": preview.taskId ? chipColor(app, preview.taskId) : undefined,
                      }}
                    >
                      {previewLabel(preview)}
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      </div>
      {menu && <GridMenus {...app} menu={menu} icons onClose={() => setMenu(null)} />}
    </div>
  );
}

const boxStyle = (box: { top: number; height: number }) => ({ top: box.top + "px", height: box.height + "px" });

function chipColor(app: TimeGridProps, id: string): string {
  const t = app.visibleTasks.find((x) => x.id === id);
  return t ? eventColor(t, app.members) : "var(--accent)";
}

