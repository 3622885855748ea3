// Moving and maximising the desktop window from any surface of the page.
// In a plain browser the handlers do nothing.
import { isDesktop, shellBridge } from "../lib/bridge";

export const DRAG_EXCLUDED = 'button, a, input, textarea, select, [role="button"]';
export const DRAG_THRESHOLD_PX = 3;

const ignore = () => {};

export function windowCommand(cmd: string): Promise<unknown> {
  const bridge = shellBridge();
  return bridge ? bridge.invoke(cmd).catch(() => undefined) : Promise.resolve(undefined);
}

export async function isMaximized(): Promise<boolean | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  try {
    return (await bridge.invoke("plugin:window|is_maximized")) === true;
  } catch {
    return null;
  }
}

export function movedEnough(x0: number, y0: number, x: number, y: number): boolean {
  return Math.abs(x - x0) + Math.abs(y - y0) >= DRAG_THRESHOLD_PX;
}

const excluded = (target: EventTarget | null, selector: string) =>
  target instanceof Element && target.closest(selector) !== null;

export function windowDragHandlers(selector = DRAG_EXCLUDED, onToggled: () => void = ignore) {
  return {
    onMouseDown(e: MouseEvent) {
      if (!isDesktop() || e.button !== 0 || excluded(e.target, selector)) return;
      const x0 = e.clientX;
      const y0 = e.clientY;
      const stop = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", stop);
      };
      const move = (ev: MouseEvent) => {
        if (!movedEnough(x0, y0, ev.clientX, ev.clientY)) return;
        stop();
        void (async () => {
          if (await isMaximized()) await windowCommand("plugin:window|toggle_maximize");
          await windowCommand("plugin:window|start_dragging");
        })();
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", stop);
    },
    onDblClick(e: MouseEvent) {
      if (!isDesktop() || excluded(e.target, selector)) return;
      void windowCommand("plugin:window|toggle_maximize").then(onToggled);
    },
  };
}
