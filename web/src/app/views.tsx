// The frame the root fills: title bar, sidebar, toolbar, the calendar area
// and the right-hand side. The full grids, sidebar, panels and title bar
// take these places; until then each shows the root's data plainly.
import type { AppView } from "./CalendarApp";
import { TaskPanel } from "../panel/TaskPanel";
import { hhmm, isoWeek, monthTitle, sameDay, addDays, weekdayName } from "../lib/dates";
import type { Task } from "../lib/types";

function CalendarToolbar({ app }: { app: AppView }) {
  return (
    <div class="toolbar">
      <h1 class="toolbar-title">{monthTitle(app.selectedDay)}</h1>
      {app.viewPrefs.weekNumbers && app.view !== "month" && (
        <span class="toolbar-week">第 {isoWeek(app.selectedDay)} 周</span>
      )}
      {app.loadError !== null && <span class="toolbar-error">连不上中心服务：{app.loadError}</span>}
      {app.actionError !== null && <span class="toolbar-error">没保存成功：{app.actionError}</span>}
    </div>
  );
}

function TaskChip({ task, app }: { task: Task; app: AppView }) {
  const start = task.startAt ? new Date(task.startAt) : null;
  return (
    <button
      type="button"
      class="agenda-item"
      data-selected={String(app.selectedIds.includes(task.id))}
      data-task-id={task.id}
      onClick={(e) => {
        app.select(task.id, e.shiftKey || e.metaKey || e.ctrlKey);
        app.openTaskById(task.id);
      }}
    >
      <span class="agenda-time">{start && !task.allDay ? hhmm(start) : "全天"}</span>
      <span class="agenda-title">{task.title}</span>
    </button>
  );
}

function CalendarArea({ app }: { app: AppView }) {
  const days = Array.from({ length: app.rangeDays }, (_, i) => addDays(app.rangeStart, i));
  const timed = app.visibleTasks.filter((t) => t.startAt !== null && t.startAt !== undefined);
  return (
    <div class="agenda" data-view={app.view}>
      {days.map((day) => {
        const items = timed.filter((t) => sameDay(new Date(t.startAt!), day)).sort((a, b) => a.startAt! - b.startAt!);
        return (
          <section class="agenda-day" key={day.getTime()} data-today={String(sameDay(day, new Date()))}>
            <h2>
              {day.getMonth() + 1} 月 {day.getDate()} 日 {weekdayName(day)}
            </h2>
            {items.map((t) => (
              <TaskChip key={t.id} task={t} app={app} />
            ))}
          </section>
        );
      })}
    </div>
  );
}

function RightPanel({ app }: { app: AppView }) {
  if (app.openTask || app.draft) return <aside class="right-panel"><TaskPanel app={app} /></aside>;
  return (
    <aside class="right-panel">
      <h2 class="panel-title">日程</h2>
      {app.loadError !== null && <p class="toolbar-error">连不上中心服务：{app.loadError}</p>}
      <ul class="task-list">
        {app.tasks.map((t) => (
          <li key={t.id}>
            <button type="button" class="link" onClick={() => app.openTaskById(t.id)}>
              {t.title}
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}

export function CalendarViews({ app }: { app: AppView }) {
  return (
    <>
      <header class="titlebar">
        <div class="titlebar-gap" />
        <div class="titlebar-controls">
          <button type="button" onClick={() => app.page(-1)} aria-label="上一页">
            ‹
          </button>
          <button type="button" onClick={app.today}>
            今天
          </button>
          <button type="button" onClick={() => app.page(1)} aria-label="下一页">
            ›
          </button>
          <button type="button" onClick={() => app.openDialog("goto")}>
            转到日期…
          </button>
          {/* The settings' account actions, until the settings dialog takes them. */}
          {app.user ? (
            <button type="button" class="account" title={app.user.email} onClick={() => void app.logout()}>
              退出登录
            </button>
          ) : (
            <button type="button" class="account" onClick={app.createAccount}>
              创建账号
            </button>
          )}
        </div>
      </header>
      <nav class="sidebar">
        <ul class="member-list">
          {app.membersShown
            .filter((m) => !m.deleted)
            .map((m) => (
              <li key={m.id} data-on={String(m.visible)}>
                <label>
                  <input
                    type="checkbox"
                    checked={m.visible}
                    onChange={(e) => app.setMemberShown(m.id, e.currentTarget.checked)}
                  />
                  <span class="member-dot" style={{ background: m.color }} />
                  <span>{m.displayName}</span>
                </label>
              </li>
            ))}
        </ul>
      </nav>
      <main class="calendar-pane">
        <CalendarToolbar app={app} />
        <div class="grid">
          <CalendarArea app={app} />
        </div>
      </main>
      <RightPanel app={app} />
    </>
  );
}
