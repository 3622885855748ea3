// The command palette's commands, bound to the root: the selection commands
// act on the selected tasks (an occurrence through the root's question),
// the others open dialogs, move the calendar or toggle the panels.
import { api } from "../lib/client";
import { buildCommands, FEEDBACK_URL } from "../lib/commands";
import type { Task } from "../lib/types";
import { EventClipboard } from "../grid/clipboard";
import { duplicateTask } from "../grid/actions";
import { ADD_TAMRISKER_EVENT } from "../frame/Sidebar";
import type { AppView } from "./types";

export function paletteCommands(app: AppView) {
  const selected = (): Task[] =>
    app.selectedIds.map((id) => app.visibleTasks.find((t) => t.id === id)).filter((t): t is Task => t !== undefined);
  const first = () => selected()[0];
  return buildCommands({
    selectedCount: app.selectedIds.length,
    span: app.span,
    sidebarOpen: app.sidebarOpen,
    panelOpen: app.panelOpen,
    cut: () => {
      const t = first();
      app.clearSelection();
      if (t) app.act([t.id], { kind: "cut", task: t });
    },
    copy: () => {
      const t = first();
      if (t) EventClipboard.write(t);
    },
    duplicate: () => {
      const t = first();
      if (t) duplicateTask(t).then(app.reload, app.showActionError);
    },
    deleteSelected: () => {
      const ids = [...app.selectedIds];
      app.clearSelection();
      app.act(ids, { kind: "delete" });
    },
    colorSelected: (color) => app.act([...app.selectedIds], { kind: "color", color }),
    toggleKind: () => {
      const found = app.selectedIds.map((id) => app.tasks.find((t) => t.id === id)).filter((t): t is Task => !!t);
      Promise.all(found.map((t) => api.patchTask(t.id, { kind: t.kind === "birthday" ? "task" : "birthday" }))).then(
        app.reload,
        (e) => {
          app.showActionError(e);
          app.reload();
        },
      );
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
