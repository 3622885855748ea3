// The frame the root fills: title bar, sidebar, toolbar, the calendar grid
// and the right-hand side, with the page's keyboard shortcuts, the command
// palette and the theme dialog.
import { useEffect, useRef } from "preact/hooks";
import type { AppView } from "./CalendarApp";
import { AddTamriskerDialog, AgentInviteDialog } from "../dialogs/AgentDialogs";
import { MountDialog } from "../dialogs/MountDialog";
import { TaskPanel } from "../panel/TaskPanel";
import { api } from "../lib/client";
import { buildCommands, FEEDBACK_URL } from "../lib/commands";
import { isEditableTarget, shortcutFor, type ShortcutAction } from "../lib/shortcuts";
import { followSystemTheme } from "../lib/theme";
import type { Task } from "../lib/types";
import { EventClipboard } from "../grid/clipboard";
import { duplicateTask, seriesTarget } from "../grid/actions";
import { MonthGrid } from "../grid/MonthGrid";
import { TimeGrid } from "../grid/TimeGrid";
import { CommandPalette } from "../frame/CommandPalette";
import { CalendarControls } from "../frame/Controls";
import { ADD_TAMRISKER_EVENT, SidebarPanel, type SidebarDialog } from "../frame/Sidebar";
import { TaskListPanel } from "../frame/TaskListPanel";
import { ThemeDialog } from "../frame/ThemeDialog";
import { TitleBar } from "../frame/TitleBar";
import { CalendarToolbar } from "../frame/Toolbar";
import "../styles/frame.css";

function shownDark(): boolean {
  return document.documentElement.getAttribute("data-theme") === "dark";
}

function runShortcut(app: AppView, action: ShortcutAction): void {
  switch (action) {
    case "today":
      return app.today();
    case "palette":
      return app.openDialog("palette");
    case "shortcuts":
      return app.openDialog("shortcuts");
    case "settings":
      return app.openDialog("settings");
    case "toggle-theme":
      return app.setTheme(shownDark() ? "light" : "dark");
    case "toggle-sidebar":
      return app.setSidebarOpen(!app.sidebarOpen);
    case "toggle-panel":
      return app.setPanelOpen(!app.panelOpen);
    case "search":
      return app.setSearch(true);
    case "create":
      return app.startCreate();
    case "next":
      return app.page(1);
    case "previous":
      return app.page(-1);
    case "day":
    case "week":
    case "month":
      return app.setView(action);
    case "goto":
      return app.openDialog("goto");
  }
}

function useShortcuts(app: AppView): void {
  const latest = useRef(app);
  latest.current = app;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      const action = shortcutFor(e, isEditableTarget(e.target));
      if (!action) return;
      e.preventDefault();
      runShortcut(latest.current, action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

const settle = (app: AppView, calls: Promise<unknown>[]) =>
  Promise.all(calls).then(
    () => app.reload(),
    (e) => {
      app.showActionError(e);
      app.reload();
    },
  );

function paletteCommands(app: AppView) {
  const first = (): Task | undefined => app.tasks.find((t) => t.id === app.selectedIds[0]);
  const targets = () => app.selectedIds.map((id) => seriesTarget(id)).filter((id): id is string => id !== null);
  return buildCommands({
    selectedCount: app.selectedIds.length,
    span: app.span,
    sidebarOpen: app.sidebarOpen,
    panelOpen: app.panelOpen,
    cut: () => {
      const t = first();
      app.clearSelection();
      if (!t) return;
      EventClipboard.write(t);
      void settle(app, [api.deleteTask(t.id)]);
    },
    copy: () => {
      const t = first();
      if (t) EventClipboard.write(t);
    },
    duplicate: () => {
      const t = first();
      if (t) void settle(app, [duplicateTask(t)]);
    },
    deleteSelected: () => {
      const ids = [...new Set(targets())];
      app.clearSelection();
      void settle(app, ids.map((id) => api.deleteTask(id)));
    },
    colorSelected: (color) => void settle(app, [...new Set(targets())].map((id) => api.patchTask(id, { color }))),
    toggleKind: () => {
      const found = app.selectedIds.map((id) => app.tasks.find((t) => t.id === id)).filter((t): t is Task => !!t);
      void settle(app, found.map((t) => api.patchTask(t.id, { kind: t.kind === "birthday" ? "task" : "birthday" })));
    },
    openShare: () => app.openDialog("share"),
    openTheme: () => app.openDialog("theme"),
    openSettings: () => app.openDialog("settings"),
    openShortcuts: () => app.openDialog("shortcuts"),
    feedback: () => void api.openUrl(FEEDBACK_URL).catch(app.showActionError),
    openSources: () => app.openDialog("sources"),
    create: app.startCreate,
    goto: () => app.openDialog("goto"),
    today: app.today,
    next: () => app.page(1),
    previous: () => app.page(-1),
    search: () => {
      app.setSearch(true);
      app.setPanelOpen(true);
    },
    setView: app.setView,
    selectAll: () => app.selectIds(app.tasks.map((t) => t.id)),
    inviteTamrisker: () => window.dispatchEvent(new Event(ADD_TAMRISKER_EVENT)),
    toggleSidebar: () => app.setSidebarOpen(!app.sidebarOpen),
    togglePanel: () => app.setPanelOpen(!app.panelOpen),
  });
}

// The sidebar's own dialogs; the sidebar reloads its mounts whenever the
// mounts dialog closes.
function sidebarDialogs(open: SidebarDialog, close: () => void) {
  switch (open) {
    case "add":
      return <AddTamriskerDialog onClose={close} />;
    case "agent-invite":
      return <AgentInviteDialog onClose={close} />;
    case "mounts":
      return <MountDialog onClose={close} />;
    default:
      return null;
  }
}

// The account actions, until the settings dialog carries them.
function AccountButton({ app }: { app: AppView }) {
  return app.user ? (
    <button type="button" class="account" title={app.user.email} onClick={() => void app.logout()}>
      退出登录
    </button>
  ) : (
    <button type="button" class="account" onClick={app.createAccount}>
      创建账号
    </button>
  );
}

export function CalendarViews({ app }: { app: AppView }) {
  useShortcuts(app);
  useEffect(() => followSystemTheme(app.theme), [app.theme]);
  const docked = (app.openTask !== null && app.panelOpen) || (app.openTask === null && app.draft !== null);
  return (
    <>
      <TitleBar
        sidebarOpen={app.sidebarOpen}
        toggleSidebar={() => app.setSidebarOpen(!app.sidebarOpen)}
        openSearch={() => {
          app.setSearch(true);
          app.setPanelOpen(true);
        }}
        openPalette={() => app.openDialog("palette")}
        createEvent={app.startCreate}
        query={app.searchQuery}
        setQuery={(q) => {
          app.setSearch(app.searchOpen || q.trim() !== "", q);
          if (q.trim() !== "") app.setPanelOpen(true);
        }}
        controls={
          <>
            <CalendarControls app={app} />
            <AccountButton app={app} />
          </>
        }
      />
      <SidebarPanel app={app} dialogs={sidebarDialogs} />
      <main class="calendar-pane">
        <CalendarToolbar app={app} />
        <div class="grid">{app.view === "month" ? <MonthGrid app={app} /> : <TimeGrid app={app} />}</div>
      </main>
      {app.openTask !== null && !app.panelOpen && <TaskPanel app={app} />}
      <aside class="right-panel">{docked ? <TaskPanel app={app} /> : <TaskListPanel app={app} />}</aside>
      {app.dialog === "palette" && <CommandPalette commands={paletteCommands(app)} onClose={() => app.openDialog(null)} />}
      {app.dialog === "theme" && (
        <ThemeDialog theme={app.theme} onChoose={app.setTheme} onClose={() => app.openDialog(null)} />
      )}
    </>
  );
}
