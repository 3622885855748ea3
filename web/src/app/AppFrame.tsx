// The frame the root fills: title bar, sidebar, toolbar, the calendar grid
// and the right-hand side, with the page's keyboard shortcuts, the command
// palette and the theme dialog.
import { useEffect } from "preact/hooks";
// The frame's style sheet goes first of the components' sheets, which the
// bundle orders as it first meets them: the panel's and the dialogs' come
// after it and win where rules of both weigh the same (the task panel's
// head, the mount dialog's counts).
import "../styles/frame.css";
import type { AppSlices } from "../lib/app_state";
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

// The sidebar's own dialogs; the sidebar reloads its mounts whenever the
// mounts dialog closes, and the root its members when a tamrisker is added.
function sidebarDialogs(open: SidebarDialog, close: () => void, reload: () => void) {
  switch (open) {
    case "add":
      return <AddTamriskerDialog onClose={close} onAdded={reload} />;
    case "agent-invite":
      return <AgentInviteDialog onClose={close} />;
    case "mounts":
      return <MountDialog onClose={close} />;
    default:
      return null;
  }
}

export function AppFrame(slices: AppSlices) {
  const { place, selection, panels, prefs, shown, commands, account, dialogs } = slices;
  useShortcuts(slices);
  useEffect(() => followSystemTheme(prefs.theme), [prefs.theme]);
  const openTask = shown.openTask;
  const docked = (openTask !== null && panels.panelOpen) || (openTask === null && panels.draft !== null);
  const panel = <TaskPanel {...shown} {...panels} {...commands} user={account.user} />;
  const grid = { ...shown, ...place, ...selection, ...panels, ...commands, viewPrefs: prefs.viewPrefs };
  return (
    <>
      <TitleBar
        sidebarOpen={panels.sidebarOpen}
        toggleSidebar={() => panels.setSidebarOpen(!panels.sidebarOpen)}
        openSearch={() => {
          panels.setSearch(true);
          panels.setPanelOpen(true);
        }}
        openPalette={() => dialogs.openDialog("palette")}
        createEvent={commands.startCreate}
        query={panels.searchQuery}
        setQuery={(q) => {
          panels.setSearch(panels.searchOpen || q.trim() !== "", q);
          if (q.trim() !== "") panels.setPanelOpen(true);
        }}
        controls={<CalendarControls {...place} {...panels} {...account} members={shown.members} />}
      />
      <SidebarPanel {...place} {...shown} {...prefs} {...commands} {...dialogs} user={account.user} dialogs={(open, close) => sidebarDialogs(open, close, shown.reload)} />
      <main class="calendar-pane">
        <CalendarToolbar {...place} viewPrefs={prefs.viewPrefs} loadError={shown.loadError} actionError={commands.actionError} />
        <div class="grid">{place.view === "month" ? <MonthGrid {...grid} /> : <TimeGrid {...grid} />}</div>
      </main>
      {/* The floating card gives way to the workspace it opened. */}
      {openTask !== null && !panels.panelOpen && !panels.workspaceOpen && panel}
      <aside class="right-panel">{docked ? panel : <TaskListPanel {...shown} {...panels} {...commands} />}</aside>
      {dialogs.dialog === "palette" && <CommandPalette commands={paletteCommands(slices)} onClose={() => dialogs.openDialog(null)} />}
      {dialogs.dialog === "theme" && (
        <ThemeDialog theme={prefs.theme} onChoose={prefs.setTheme} onClose={() => dialogs.openDialog(null)} />
      )}
    </>
  );
}
