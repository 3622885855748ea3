// The right-hand side when no task is open: the task list by status, or the
// search results while search is open.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { api } from "../lib/client";
import { clock } from "../lib/layout";
import { groupTasks, meetingsSoon, ORIGIN_LABELS, searchResultLine, SEARCH_DEBOUNCE_MS } from "../lib/panels";
import { meetingWindowPreference, usePreference } from "../lib/preferences";
import type { Task } from "../lib/types";
import { windowDragHandlers } from "./windowDrag";

export type TaskListProps = Pick<AppState, "loadError" | "members" | "openFoundTask" | "openTaskById" | "searchOpen" | "searchQuery" | "setSearch" | "tasks">;

export function OriginTag({ origin }: { origin?: string }) {
  const o = origin ?? "me";
  return (
    <span class="origin-tag" data-origin={o}>
      {ORIGIN_LABELS[o] ?? o}
    </span>
  );
}

// The strip above the right panel moves the desktop window, as the title
// bar's free part does.
export function PanelDragStrip() {
  const drag = windowDragHandlers();
  return <div class="drag-strip" onMouseDown={drag.onMouseDown} onDblClick={drag.onDblClick} />;
}

export function TaskListPanel(app: TaskListProps) {
  const [hours] = usePreference(meetingWindowPreference);
  if (app.searchOpen) return <SearchPanel {...app} />;
  const soon = new Set(meetingsSoon(app.tasks, hours, Date.now()).map((t) => t.id));
  const groups = groupTasks(app.tasks);
  const member = (t: Task) => app.members.find((m) => m.id === t.assigneeId);
  return (
    <div class="task-list-panel">
      <PanelDragStrip />
      <div class="panel-head">
        <button type="button" class="panel-head-title">
          活动 <span class="chevron">▾</span>
        </button>
        <button type="button" aria-label="更多">
          ⋯
        </button>
      </div>
      {app.loadError !== null && <p class="toolbar-error">连不上中心服务：{app.loadError}</p>}
      {groups.map((g) => (
        <section class="task-group" key={g.label}>
          <h3>
            {g.label} <span class="count">{g.tasks.length}</span>
          </h3>
          {g.tasks.map((t) => {
            const m = member(t);
            return (
              <button type="button" class="task-row" key={t.id} data-task-id={t.id} onClick={() => app.openTaskById(t.id)}>
                <span class="member-dot" style={{ background: m?.color ?? "var(--icon-secondary)" }} />
                <span class="task-row-main">
                  <span class="task-row-title">{t.title}</span>
                  <span class="task-row-sub">
                    {m?.displayName ?? "未指派"}
                    {typeof t.startAt === "number" ? " · " + clock(t.startAt) : ""}
                  </span>
                </span>
                {soon.has(t.id) && <span class="badge">即将开始</span>}
                <OriginTag origin={t.origin} />
              </button>
            );
          })}
        </section>
      ))}
      {app.tasks.length === 0 && app.loadError === null && <p class="panel-empty">这一周还没有任务</p>}
    </div>
  );
}

export function SearchPanel(app: TaskListProps) {
  const [results, setResults] = useState<Task[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const seq = useRef(0);
  const query = app.searchQuery;

  useEffect(() => {
    const q = query.trim();
    const mine = ++seq.current;
    if (q === "") {
      setResults([]);
      setError(null);
      setRunning(false);
      return;
    }
    setRunning(true);
    const timer = setTimeout(() => {
      api.search(q, 50).then(
        (list) => {
          if (mine !== seq.current) return;
          setResults(Array.isArray(list) ? list : []);
          setError(null);
          setRunning(false);
        },
        (e) => {
          if (mine !== seq.current) return;
          setResults([]);
          setError(e instanceof Error ? e.message : String(e));
          setRunning(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const q = query.trim();
  return (
    <div class="search-panel">
      <PanelDragStrip />
      <div class="panel-head">
        <button type="button" title="返回" aria-label="返回" onClick={() => app.setSearch(false)}>
          ‹
        </button>
        <span class="panel-head-title">搜索</span>
      </div>
      {error !== null && <p class="toolbar-error">搜索失败：{error}</p>}
      {q === "" ? (
        <p class="panel-empty">在上方输入关键词，搜标题和备注</p>
      ) : error === null && results.length === 0 && !running ? (
        <p class="panel-empty">没有匹配「{query}」的活动</p>
      ) : (
        results.map((t) => (
          <button type="button" class="task-row search-row" key={t.id} onClick={() => app.openFoundTask(t)}>
            <span class="task-row-main">
              <span class="task-row-title">{t.title}</span>
              <span class="task-row-sub">{searchResultLine(t)}</span>
            </span>
            <OriginTag origin={t.origin} />
          </button>
        ))
      )}
    </div>
  );
}
