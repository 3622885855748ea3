// The page's keyboard shortcuts: one window listener for the root's life,
// which runs the action of a key on the latest state.
import { useEffect, useRef } from "preact/hooks";
import { isEditableTarget, shortcutFor, type ShortcutAction } from "../lib/shortcuts";
import type { AppView } from "./types";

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

export function useShortcuts(app: AppView): void {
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
