// "日历账号": the subscribed calendars and their last refresh.
import type { AppView } from "../app/types";

export interface CalendarSource {
  id: string;
  name?: string;
  color?: string;
  lastError?: string | null;
}

export const calendarSources = (app: AppView) =>
  app.calendarSources.filter((s): s is CalendarSource => s !== null && typeof s === "object" && "id" in s);

export function CalendarSection({ app }: { app: AppView }) {
  const sources = calendarSources(app);
  return (
    <div class="settings-block">
      <h3>日历账号</h3>
      <p class="settings-note">订阅来的日历只读（ICS）；要改内容请到它自己的服务里改。</p>
      {sources.length === 0 ? (
        <p class="settings-empty">还没有订阅任何日历。</p>
      ) : (
        <ul class="settings-list">
          {sources.map((s) => (
            <li key={s.id}>
              <b>{s.name ?? ""}</b>
              {s.lastError ? "　同步失败：" + s.lastError : "　已同步"}
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={() => app.openDialog("sources")}>
        管理 / 添加日历账号
      </button>
    </div>
  );
}
