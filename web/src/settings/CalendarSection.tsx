// "日历账号": the subscribed calendars and their last refresh.
import type { AppState } from "../lib/app_state";
import type { CalendarSource } from "../lib/answers";

export type CalendarSectionProps = Pick<AppState, "openDialog"> & { sources: CalendarSource[] };

export function CalendarSection({ sources, openDialog }: CalendarSectionProps) {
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
      <button type="button" onClick={() => openDialog("sources")}>
        管理 / 添加日历账号
      </button>
    </div>
  );
}
