// The command palette's commands, bound to the root: the selection commands
// act on the selected tasks (an occurrence through the root's question),
// the others open dialogs, move the calendar or toggle the panels.
import { api } from "../lib/client";
import { buildCommands, FEEDBACK_URL } from "../lib/commands";
import { sendPageEvent } from "../lib/page_events";
import { duplicateTask } from "../lib/task_copies";
import type { Task } from "../lib/types";
import { EventClipboard } from "../grid/clipboard";
import type { AppSlices } from "../lib/app_state";

export function paletteCommands({ place, selection, panels, shown, commands, dialogs }: AppSlices) {
  const selected = (): Task[] =>
    selection.selectedIds.map((id) => shown.visibleTasks.find((t) => t.id === id)).filter((t): t is Task => t !== undefined);
  const first = () => selected()[0];
  return buildCommands({
    selectedCount: selection.selectedIds.length,
    span: place.span,
    sidebarOpen: panels.sidebarOpen,
    panelOpen: panels.panelOpen,
    cut: () => {
      const t = first();
      selection.clearSelection();
      if (t) commands.act([t.id], { kind: "cut", task: t });
    },
    copy: () => {
      const t = first();
      if (t) EventClipboard.write(t);
    },
    duplicate: () => {
      const t = first();
      if (t) duplicateTask(t).then(shown.reload, commands.showActionError);
    },
    deleteSelected: () => {
      const ids = [...selection.selectedIds];
      selection.clearSelection();
      commands.act(ids, { kind: "delete" });
    },
    colorSelected: (color) => commands.act([...selection.selectedIds], { kind: "color", color }),
    toggleKind: () => {
      const found = selection.selectedIds.map((id) => shown.tasks.find((t) => t.id === id)).filter((t): t is Task => !!t);
      Promise.all(found.map((t) => api.patchTask(t.id, { kind: t.kind === "birthday" ? "task" : "birthday" }))).then(
        shown.reload,
        (e) => {
          commands.showActionError(e);
          shown.reload();
        },
      );
    },
    openShare: () => dialogs.openDialog("share"),
    openTheme: () => dialogs.openDialog("theme"),
    openSettings: () => dialogs.openDialog("settings"),
    openShortcuts: () => dialogs.openDialog("shortcuts"),
    feedback: () => void api.openUrl(FEEDBACK_URL).catch(commands.showActionError),
    openSources: () => dialogs.openDialog("sources"),
    create: commands.startCreate,
    goto: () => dialogs.openDialog("goto"),
    today: place.today,
    next: () => place.page(1),
    previous: () => place.page(-1),
    search: () => {
      panels.setSearch(true);
      panels.setPanelOpen(true);
    },
    setView: place.setView,
    selectAll: () => selection.selectIds(shown.tasks.map((t) => t.id)),
    inviteTamrisker: () => sendPageEvent("tamrisk:add-tamrisker"),
    toggleSidebar: () => panels.setSidebarOpen(!panels.sidebarOpen),
    togglePanel: () => panels.setPanelOpen(!panels.panelOpen),
  });
}
