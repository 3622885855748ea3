// The desktop shell's page bridge. The page finds it only through here, so
// tests can put a stub in its place and reach the desktop-only branches.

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
