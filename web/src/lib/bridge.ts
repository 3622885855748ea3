// The desktop shell's page bridge. The page finds it only through here, so
// tests can put a stub in its place and reach the desktop-only branches.
import { onPageEvent } from "./page_events";

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
}

declare global {
  interface Window {
    __TAMRISK_SHELL__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | null {
  const bridge = typeof window === "undefined" ? undefined : window.__TAMRISK_SHELL__;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

export function isDesktop(): boolean {
  return shellBridge() !== null;
}

// Listens to an application event of the shell; answers the way to stop.
export function listenShellEvent(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  const callback = bridge.transformCallback((data) => {
    const payload = data !== null && typeof data === "object" ? (data as { payload?: unknown }).payload : undefined;
    handler(payload);
  });
  let eventId: number | null = null;
  let stopped = false;
  bridge
    .invoke("plugin:event|listen", { event, handler: callback })
    .then((id) => {
      if (typeof id === "number") eventId = id;
      if (stopped && eventId !== null) void bridge.invoke("plugin:event|unlisten", { event, eventId });
    })
    .catch(() => {});
  return () => {
    stopped = true;
    if (eventId !== null) void bridge.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    bridge.unregisterCallback?.(callback);
  };
}

// The desktop window, asked to close, first sends the page
// "tamrisk:window-closing" and waits (a few seconds at most) for the work its
// listeners hand to `waitUntil`: the program ends with its window, and the
// server with it, so the page's last saves must have arrived before. The
// shell dispatches it the same way in every page it shows.
//
// Runs `work` when the desktop window is about to close; answers the way to
// stop listening.
export function onWindowClosing(work: () => Promise<unknown>): () => void {
  return onPageEvent("tamrisk:window-closing", (closing) => {
    const done = work();
    closing?.waitUntil?.(done);
  });
}
