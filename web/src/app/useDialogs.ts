// The dialog shown (at most one) and the settings section to open at, with
// the requests to open one that come from the window menu and the desktop
// shell.
import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import { isDesktop, listenShellEvent, shellBridge } from "../lib/bridge";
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
    const onOpen = (e: Event) => {
      const what = (e as CustomEvent<string>).detail;
      if (what === "palette") openDialog("palette");
      else if (what === "settings") openDialog("settings");
      else if (what === "settings-meeting") openDialog("settings", "general");
      else if (what === "shortcuts" || what === "sources" || what === "about") openDialog(what);
      else if (what === "quit" && isDesktop()) void shellBridge()?.invoke("plugin:window|close").catch(() => {});
    };
    const openSettings = () => openDialog("settings");
    window.addEventListener("tamrisk:open", onOpen);
    window.addEventListener("tamrisk:reload", reload);
    const stopShell = listenShellEvent("tamrisk-open-settings", openSettings);
    return () => {
      window.removeEventListener("tamrisk:open", onOpen);
      window.removeEventListener("tamrisk:reload", reload);
      stopShell();
    };
  }, [reload, openDialog]);
}
