// The page's keyboard shortcuts: one window listener for the root's life,
// which runs the action of a key on the latest state.
import { isEditableTarget, modalOpen, shortcutFor, type ShortcutAction } from "../lib/shortcuts";
import type { AppSlices } from "../lib/app_state";
import { isComposingKey, useWindowKeydown } from "../lib/keys";

function shownDark(): boolean {
  return document.documentElement.getAttribute("data-theme") === "dark";
}

function runShortcut({ place, panels, dialogs, prefs, commands }: AppSlices, action: ShortcutAction): void {
  switch (action) {
    case "today":
      return place.today();
    case "palette":
      return dialogs.openDialog("palette");
    case "shortcuts":
      return dialogs.openDialog("shortcuts");
    case "settings":
      return dialogs.openDialog("settings");
    case "toggle-theme":
      return prefs.setTheme(shownDark() ? "light" : "dark");
    case "toggle-sidebar":
      return panels.setSidebarOpen(!panels.sidebarOpen);
    case "toggle-panel":
      return panels.setPanelOpen(!panels.panelOpen);
    case "search":
      return panels.setSearch(true);
    case "create":
      return commands.startCreate();
    case "next":
      return place.page(1);
    case "previous":
      return place.page(-1);
    case "day":
    case "week":
    case "month":
      return place.setView(action);
    case "goto":
      return dialogs.openDialog("goto");
  }
}

export function useShortcuts(app: AppSlices): void {
  useWindowKeydown((e) => {
    if (e.defaultPrevented || isComposingKey(e)) return;
    // While a dialog is open only its own keys work: the root's own
    // dialogs, and the modals the page's parts open.
    if (app.dialogs.dialog !== null || modalOpen()) return;
    const action = shortcutFor(e, isEditableTarget(e.target));
    if (!action) return;
    e.preventDefault();
    runShortcut(app, action);
  });
}
