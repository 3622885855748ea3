// Where the calendar stands: the chosen day, the view and its count of days,
// and the range loaded for it. The month grid tells the first day it shows
// (the week start, moved by wheel paging), and the load covers exactly its
// six weeks.
import { useMemo, useState } from "preact/hooks";
import { pageDay, spanDays, visibleRange } from "../lib/calendar";
import { startOfDay } from "../lib/dates";
import type { StartParams, View } from "../lib/params";
import type { CalendarPlace } from "../lib/app_state";

export function useCalendarPlace(start: StartParams): CalendarPlace {
  const [selectedDay, selectDay] = useState(start.day);
  const [view, setView] = useState<View>(start.view);
  const [days, setDays] = useState(start.days);
  const [monthFirst, setMonthFirst] = useState<number | null>(null);
  const [flash, setFlash] = useState<{ date: number; count: number } | null>(null);

  return useMemo(() => {
    const shown = visibleRange(selectedDay, view, days);
    const range = view === "month" && monthFirst !== null ? { start: new Date(monthFirst), days: 42 } : shown;
    return {
      selectedDay,
      view,
      days,
      span: spanDays(view, days),
      rangeStart: range.start,
      rangeDays: range.days,
      flash,
      selectDay,
      pickDay: (date) => {
        selectDay(date);
        setFlash((f) => ({ date: startOfDay(date).getTime(), count: (f?.count ?? 0) + 1 }));
      },
      setView: (next) => {
        if (next !== "month") setMonthFirst(null);
        setView(next);
      },
      setDays,
      showMonthFrom: (first) => setMonthFirst(first.getTime()),
      page: (direction) => selectDay((d) => pageDay(d, view, days, direction)),
      today: () => selectDay(new Date()),
    };
  }, [selectedDay, view, days, monthFirst, flash]);
}
