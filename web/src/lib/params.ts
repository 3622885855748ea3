// The address parameters read once when the calendar starts.
import { parseIsoDay } from "./dates";

export type View = "day" | "days" | "week" | "month";

export interface StartParams {
  day: Date;
  view: View;
  days: number;
  sidebarOpen: boolean;
  panelOpen: boolean;
  invite: string;
}

const closed = (v: string | null) => v === "0" || v === "false";

export function readStartParams(search: string, now: Date = new Date()): StartParams {
  const q = new URLSearchParams(search);
  const view = q.get("view");
  const nText = q.get("n");
  const n = nText === null || nText.trim() === "" ? NaN : Number(nText);
  return {
    day: parseIsoDay(q.get("d")) ?? now,
    view: view === "day" || view === "days" || view === "month" || view === "week" ? view : "week",
    days: Number.isInteger(n) && n >= 2 ? n : 8,
    sidebarOpen: !closed(q.get("sidebar")),
    panelOpen: !closed(q.get("panel")),
    invite: q.get("invite") ?? "",
  };
}
