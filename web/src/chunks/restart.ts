// Loaded only after an update was installed (desktop mode).
import type { ShellBridge } from "../lib/bridge";

export function restart(bridge: ShellBridge): Promise<unknown> {
  return bridge.invoke("plugin:process|restart");
}
