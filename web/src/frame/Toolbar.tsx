// The strip above the grid: month title, week number and the error lines.
import type { AppState } from "../lib/app_state";
import { isoWeek, monthTitle } from "../lib/dates";
import { windowDragHandlers } from "./windowDrag";

export type ToolbarProps = Pick<AppState, "actionError" | "loadError" | "selectedDay" | "view" | "viewPrefs">;

export function CalendarToolbar(app: ToolbarProps) {
  const drag = windowDragHandlers();
  return (
    <div class="toolbar" onMouseDown={drag.onMouseDown} onDblClick={drag.onDblClick}>
      <h1 class="toolbar-title">{monthTitle(app.selectedDay)}</h1>
      {app.view !== "month" && app.viewPrefs.weekNumbers && (
        <span class="toolbar-week">第 {isoWeek(app.selectedDay)} 周</span>
      )}
      <span class="toolbar-fill" />
      {app.actionError !== null && (
        <span class="toolbar-error" role="alert">
          没保存成功：{app.actionError}
        </span>
      )}
      {app.loadError !== null && <span class="toolbar-error">连不上中心服务：{app.loadError}</span>}
    </div>
  );
}
