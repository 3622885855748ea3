// The dialog shown (at most one) and the settings section to open at, with
// the requests to open one that come from the window menu and the desktop
// shell.
import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import { isDesktop, listenShellEvent, shellBridge } from "../lib/bridge";
import { onPageEvent } from "../lib/page_events";
import type { DialogName, Dialogs } from "../lib/app_state";

export function useDialogs(): Dialogs {
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const openDialog = useCallback((name: DialogName | null, section?: string) => {
    setSettingsSection(name === "settings" ? (section ?? null) : null);
    setDialog(name);
  }, []);

  return useMemo(() => ({ dialog, settingsSection, openDialog }), [dialog, settingsSection, openDialog]);
}

// The window menu and the desktop shell ask for a dialog or a reload by
// events on the window.
export function useOpenRequests(openDialog: Dialogs["openDialog"], reload: () => void): void {
  useEffect(() => {
    const stopOpen = onPageEvent("tamrisk:open", (what) => {
      if (what === "palette") openDialog("palette");
      else if (what === "settings") openDialog("settings");
      else if (what === "settings-meeting") openDialog("settings", "general");
      else if (what === "shortcuts" || what === "sources" || what === "about") openDialog(what);
      else if (what === "quit" && isDesktop()) void shellBridge()?.invoke("plugin:window|close").catch(() => {});
    });
    const stopReload = onPageEvent("tamrisk:reload", () => reload());
    const stopShell = listenShellEvent("tamrisk-open-settings", () => openDialog("settings"));
    return () => {
      stopOpen();
      stopReload();
      stopShell();
    };
  }, [reload, openDialog]);
}
