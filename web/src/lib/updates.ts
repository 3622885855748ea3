// The update check's two small chunks, fetched only when the settings use
// them; the shell's bridge is handed in so the chunks share no code.
import { shellBridge } from "./bridge";

function bridgeOrFail() {
  const bridge = shellBridge();
  if (!bridge) throw new Error("网页版不能检查更新 —— 要在桌面端里用");
  return bridge;
}

export async function checkForUpdate(): Promise<unknown> {
  const bridge = bridgeOrFail();
  return (await import("../chunks/updater")).checkForUpdate(bridge);
}

export async function downloadAndInstall(): Promise<unknown> {
  const bridge = bridgeOrFail();
  return (await import("../chunks/updater")).downloadAndInstall(bridge);
}

export async function restartApp(): Promise<unknown> {
  const bridge = bridgeOrFail();
  return (await import("../chunks/restart")).restart(bridge);
}
