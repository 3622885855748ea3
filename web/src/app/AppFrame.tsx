// The frame the root fills: title bar, sidebar, toolbar, the calendar grid
// and the right-hand side, with the page's keyboard shortcuts, the command
// palette and the theme dialog.
import { useEffect } from "preact/hooks";
import type { AppView } from "./types";
import { paletteCommands } from "./palette";
import { useShortcuts } from "./useShortcuts";
import { AddTamriskerDialog, AgentInviteDialog } from "../dialogs/AgentDialogs";
import { MountDialog } from "../dialogs/MountDialog";
import { TaskPanel } from "../panel/TaskPanel";
import { followSystemTheme } from "../lib/theme";
import { MonthGrid } from "../grid/MonthGrid";
import { TimeGrid } from "../grid/TimeGrid";
import { CommandPalette } from "../frame/CommandPalette";
import { CalendarControls } from "../frame/Controls";
import { SidebarPanel, type SidebarDialog } from "../frame/Sidebar";
import { TaskListPanel } from "../frame/TaskListPanel";
import { ThemeDialog } from "../frame/ThemeDialog";
import { TitleBar } from "../frame/TitleBar";
import { CalendarToolbar } from "../frame/Toolbar";
import "../styles/frame.css";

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

export function AppFrame({ app }: { app: AppView }) {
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
        controls={<CalendarControls app={app} />}
      />
      <SidebarPanel app={app} dialogs={sidebarDialogs} />
      <main class="calendar-pane">
        <CalendarToolbar app={app} />
        <div class="grid">{app.view === "month" ? <MonthGrid app={app} /> : <TimeGrid app={app} />}</div>
      </main>
      {/* The floating card gives way to the workspace it opened. */}
      {app.openTask !== null && !app.panelOpen && !app.workspaceOpen && <TaskPanel app={app} />}
      <aside class="right-panel">{docked ? <TaskPanel app={app} /> : <TaskListPanel app={app} />}</aside>
      {app.dialog === "palette" && <CommandPalette commands={paletteCommands(app)} onClose={() => app.openDialog(null)} />}
      {app.dialog === "theme" && (
        <ThemeDialog theme={app.theme} onChoose={app.setTheme} onClose={() => app.openDialog(null)} />
      )}
    </>
  );
}
