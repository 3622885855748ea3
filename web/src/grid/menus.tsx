// The grids' two right-click menus: the event menu on a chip or bar and the
// slot menu on an empty place.
import type { AppState } from "../lib/app_state";
import { ContextMenu, type MenuRow } from "../frame/ContextMenu";
import { EVENT_COLORS } from "../lib/layout";
import type { Task } from "../lib/types";
import { duplicateTask } from "../lib/task_copies";
import { copyTask, createAt, pasteAt } from "./actions";
import { useClipboard } from "./clipboard";

export type GridMenuActions = Pick<AppState, "act" | "reload" | "showActionError">;

export type GridMenu =
  | { kind: "event"; x: number; y: number; task: Task }
  | { kind: "slot"; x: number; y: number; slot: number };

// Runs a call, then reloads; a failure goes to the root's error line.
export function attempt(app: GridMenuActions, call: () => Promise<unknown>): void {
  call().then(
    () => app.reload(),
    (e) => app.showActionError(e),
  );
}

interface GridMenusProps extends GridMenuActions {
  menu: GridMenu;
  onClose(): void;
  icons: boolean;
}

export function GridMenus(app: GridMenusProps) {
  const { menu, onClose, icons } = app;
  const clip = useClipboard();
  if (menu.kind === "slot") {
    const rows: MenuRow[] = [
      { key: "create", label: "创建活动", shortcut: "C", run: () => attempt(app, () => createAt(menu.slot)) },
      {
        key: "paste",
        label: "粘贴活动",
        shortcut: "Ctrl V",
        disabled: clip === null,
        run: () => attempt(app, () => pasteAt(menu.slot)),
      },
    ];
    return <ContextMenu x={menu.x} y={menu.y} rows={rows} onClose={onClose} />;
  }
  const task = menu.task;
  const rows: MenuRow[] = [
    {
      key: "block",
      label: "在日历上拦截",
      disabled: true,
      icon: icons ? "▥" : undefined,
      trailing: icons ? "?" : undefined,
    },
    ...(icons ? [{ divider: true } as MenuRow] : []),
    { key: "cut", label: "剪切", shortcut: "Ctrl X", icon: icons ? "⬚" : undefined, run: () => app.act([task.id], { kind: "cut", task }) },
    { key: "copy", label: "拷贝", shortcut: "Ctrl C", icon: "⧉", run: () => copyTask(task) },
    { key: "dup", label: "创建副本", shortcut: "Ctrl D", icon: "⊞", run: () => attempt(app, () => duplicateTask(task)) },
    { divider: true },
    { key: "delete", label: "删除", shortcut: "删除", icon: "🗑", danger: true, run: () => app.act([task.id], { kind: "delete" }) },
  ];
  return (
    <ContextMenu
      x={menu.x}
      y={menu.y}
      rows={rows}
      colors={EVENT_COLORS}
      current={task.color ?? null}
      onColor={(color) => app.act([task.id], { kind: "color", color })}
      onClose={onClose}
    />
  );
}
