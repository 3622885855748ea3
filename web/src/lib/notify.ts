// System notifications: only the desktop shell can raise them.
import { shellBridge } from "./bridge";

export interface Outcome {
  ok: boolean;
  detail: string;
}

export async function permissionGranted(): Promise<boolean> {
  const N = globalThis.Notification;
  if (!N) return false;
  if (N.permission === "default") {
    try {
      return (await shellBridge()?.invoke("plugin:notification|is_permission_granted")) === true;
    } catch {
      return false;
    }
  }
  return N.permission === "granted";
}

export async function notify(title: string, body: string): Promise<Outcome> {
  if (!shellBridge()) return { ok: false, detail: "网页版没有系统通知 —— 要在桌面端里用" };
  try {
    if (!(await permissionGranted())) {
      const asked = await globalThis.Notification?.requestPermission();
      if (asked !== "granted") return { ok: false, detail: "系统没给通知权限" };
    }
    new Notification(title, { body });
    return { ok: true, detail: "已交给 Windows" };
  } catch (e) {
    return { ok: false, detail: "发不出去：" + (e instanceof Error ? e.message : String(e)) };
  }
}
