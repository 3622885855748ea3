// Loaded only when the settings check for an update (desktop mode).
import type { ShellBridge } from "../lib/bridge";

export function checkForUpdate(bridge: ShellBridge): Promise<unknown> {
  return bridge.invoke("plugin:updater|check");
}

export function downloadAndInstall(bridge: ShellBridge): Promise<unknown> {
  return bridge.invoke("plugin:updater|download_and_install");
}
