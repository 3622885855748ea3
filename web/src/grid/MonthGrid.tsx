// The month grid: six week rows with multi-day bars in up to three lanes,
// per-day chips, week numbers and paging by weeks with the wheel.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { addDays, isoWeek, sameDay, startOfDay, thursdayIndex, weekdayLabels } from "../lib/dates";
import { dayChips, eventColor, LANE_PX, monthFirstDay, rowBars, settleWheel, WHEEL_SETTLE_MS } from "../lib/layout";
import type { Task } from "../lib/types";
import { GridMenus, type GridMenuActions, type GridMenu } from "./menus";
import { DetachedMark } from "./TimeGrid";
import "../styles/grid.css";

export type MonthGridProps = GridMenuActions & Pick<AppState, "clearSelection" | "flash" | "members" | "openTaskById" | "select" | "selectDay" | "selectedDay" | "selectedIds" | "setView" | "showMonthFrom" | "viewPrefs" | "visibleTasks">;

const MONTHS = ["一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二"];
const OVERFLOW_PAD = 16;

export function MonthGrid(app: MonthGridProps) {
  const prefs = app.viewPrefs;
  const weekStartDay = prefs.weekStart;
  const [first, setFirst] = useState(() => monthFirstDay(app.selectedDay, weekStartDay));
  const [offset, setOffset] = useState(0);
  const offsetRef = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  // The month the selected day reached by wheel paging, which the grid
  // has already scrolled to and must not snap back from.
  const pagedTo = useRef<number | null>(null);
  const rowsRef = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<GridMenu | null>(null);
  const today = new Date();
  const keyOf = (d: Date) => d.getFullYear() * 12 + d.getMonth();
  const monthKey = keyOf(app.selectedDay);

  // The grid follows the selected month, except right after wheel paging,
  // which has moved it itself.
  useEffect(() => {
    const paged = pagedTo.current === monthKey;
    pagedTo.current = null;
    if (paged) return;
    setFirst(monthFirstDay(app.selectedDay, weekStartDay));
  }, [monthKey, weekStartDay]);

  useEffect(() => () => clearTimeout(timer.current), []);
  // The root loads exactly the days the grid shows.
  useEffect(() => app.showMonthFrom(first), [first.getTime()]);

  const onWheel = (e: WheelEvent) => {
    if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    e.preventDefault();
    offsetRef.current += e.deltaY;
    setOffset(offsetRef.current);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const row = rowsRef.current?.querySelector<HTMLElement>(".mg-row");
      const h = row?.getBoundingClientRect().height ?? 0;
      const settled = settleWheel(offsetRef.current, h);
      offsetRef.current = settled.offset;
      setOffset(settled.offset);
      if (settled.weeks !== 0) {
        const day = addDays(app.selectedDay, settled.weeks * 7);
        pagedTo.current = keyOf(day) === monthKey ? null : keyOf(day);
        setFirst((f) => addDays(f, settled.weeks * 7));
        app.selectDay(day);
      }
    }, WHEEL_SETTLE_MS);
  };

  // Preact's onWheel is passive-free only when attached by hand.
  const onWheelRef = useRef(onWheel);
  onWheelRef.current = onWheel;
  useEffect(() => {
    const el = rowsRef.current;
    if (!el) return;
    const fn = (e: WheelEvent) => onWheelRef.current(e);
    el.addEventListener("wheel", fn, { passive: false });
    return () => el.removeEventListener("wheel", fn);
  }, []);

  const rows = useMemo(() => Array.from({ length: 6 }, (_, r) => addDays(first, r * 7)), [first.getTime()]);
  const labels = weekdayLabels(weekStartDay);
  const dayIndexes = Array.from({ length: 7 }, (_, i) => i).filter((i) => {
    if (prefs.showWeekends) return true;
    const wd = (weekStartDay + i) % 7;
    return wd !== 0 && wd !== 6;
  });
  const cols = dayIndexes.length;

  const open = (t: Task) => app.openTaskById(t.id);
  const eventMenu = (e: MouseEvent, task: Task) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ kind: "event", x: e.clientX, y: e.clientY, task });
  };

  return (
    <div class="mg" data-weeknumbers={String(prefs.weekNumbers)} style={{ "--mg-cols": String(cols) }}>
      <div class="mg-head">
        {prefs.weekNumbers && <div class="mg-weekno-head">周</div>}
        {dayIndexes.map((i) => (
          <div class="mg-weekday" key={i}>
            {labels[i]}
          </div>
        ))}
      </div>
      <div class="mg-rows" ref={rowsRef}>
        <div class="mg-rows-inner" style={{ transform: `translateY(${-offset}px)` }}>
          {rows.map((rowStart) => {
            const { bars, lanes, overflow } = rowBars(app.visibleTasks, rowStart);
            const pad = lanes * LANE_PX + (overflow > 0 ? OVERFLOW_PAD : 0);
            const thursday = addDays(rowStart, thursdayIndex(weekStartDay));
            return (
              <div class="mg-row" key={rowStart.getTime()}>
                {prefs.weekNumbers && <div class="mg-weekno">{isoWeek(thursday)}</div>}
                <div class="mg-cells">
                  {dayIndexes.map((i) => {
                    const day = addDays(rowStart, i);
                    const { shown, more } = dayChips(app.visibleTasks, day);
                    const flash = app.flash && app.flash.date === startOfDay(day).getTime() ? app.flash : null;
                    return (
                      <div
                        class="mg-cell"
                        key={i}
                        data-date={day.getTime()}
                        data-today={String(sameDay(day, today))}
                        data-selected={String(sameDay(day, app.selectedDay))}
                        data-other={String(day.getMonth() !== app.selectedDay.getMonth())}
                        onClick={() => {
                          app.clearSelection();
                          app.selectDay(day);
                        }}
                        onDblClick={() => {
                          app.selectDay(day);
                          app.setView("day");
                        }}
                        onContextMenu={(e) => {
                          e.preventDefault();
                          const slot = new Date(day.getTime());
                          slot.setHours(9, 0, 0, 0);
                          setMenu({ kind: "slot", x: e.clientX, y: e.clientY, slot: slot.getTime() });
                        }}
                      >
                        <div class="mg-daynum">
                          {day.getDate() === 1 ? MONTHS[day.getMonth()] + "月 " + 1 : day.getDate()}
                        </div>
                        <div class="mg-chips" style={{ paddingTop: pad + "px" }}>
                          {shown.map((t) => (
                            <div
                              key={t.id}
                              class="mg-chip"
                              data-task-id={t.id}
                              data-selected={String(app.selectedIds.includes(t.id))}
                              style={{ "--ev": eventColor(t, app.members) }}
                              onClick={(e) => {
                                e.stopPropagation();
                                app.select(t.id, e.ctrlKey || e.metaKey);
                              }}
                              onDblClick={(e) => {
                                e.stopPropagation();
                                open(t);
                              }}
                              onContextMenu={(e) => eventMenu(e, t)}
                            >
                              <span class="chip-title">{t.title}</span>
                              <DetachedMark task={t} />
                            </div>
                          ))}
                          {more > 0 && <div class="mg-more">+{more}</div>}
                          {overflow > 0 && <div class="mg-more mg-row-more">+{overflow}</div>}
                        </div>
                        {flash && <div class="pick-flash" key={flash.count} />}
                      </div>
                    );
                  })}
                  <div class="mg-bars">
                    {bars.map((b) => {
                      // Bars are laid out over the seven days; with weekends
                      // hidden they cover the working days they touch.
                      const firstCol = dayIndexes.findIndex((i) => i >= b.first);
                      let lastCol = -1;
                      dayIndexes.forEach((i, c) => i <= b.last && (lastCol = c));
                      if (firstCol < 0 || lastCol < firstCol) return null;
                      const span = lastCol - firstCol + 1;
                      return (
                        <div
                          key={b.task.id}
                          class="mg-bar"
                          data-task-id={b.task.id}
                          data-cut-left={String(b.cutLeft)}
                          data-cut-right={String(b.cutRight)}
                          style={{
                            left: `calc(${(firstCol / cols) * 100}% + 1px)`,
                            width: `calc(${(span / cols) * 100}% - 2px)`,
                            top: b.lane * LANE_PX + "px",
                            "--ev": eventColor(b.task, app.members),
                          }}
                          onClick={(e) => {
                            e.stopPropagation();
                            open(b.task);
                          }}
                          onContextMenu={(e) => eventMenu(e, b.task)}
                        >
                          <span class="chip-ribbon" />
                          <span class="chip-title">{b.task.title}</span>
                          <DetachedMark task={b.task} />
                        </div>
                      );
                    })}
                  </div>
                </div>
              </div>
            );
          })}
        </div>
      </div>
      {menu && <GridMenus {...app} menu={menu} icons={false} onClose={() => setMenu(null)} />}
    </div>
  );
}

