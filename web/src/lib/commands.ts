// The command palette's full list, in its order. The actions come from the
// frame, so the list itself stays a pure function of the state it shows.
import type { Command } from "./palette";
import { EVENT_COLORS } from "./layout";

export interface CommandActions {
  selectedCount: number;
  span: number;
  sidebarOpen: boolean;
  panelOpen: boolean;
  cut(): void;
  copy(): void;
  duplicate(): void;
  deleteSelected(): void;
  colorSelected(color: string): void;
  toggleKind(): void;
  openShare(): void;
  openTheme(): void;
  openSettings(): void;
  openShortcuts(): void;
  feedback(): void;
  openSources(): void;
  create(): void;
  goto(): void;
  today(): void;
  next(): void;
  previous(): void;
  search(): void;
  setView(view: "day" | "week" | "month" | "days"): void;
  selectAll(): void;
  inviteTamrisker(): void;
  toggleSidebar(): void;
  togglePanel(): void;
}

export function buildCommands(a: CommandActions): Command[] {
  const list: Command[] = [];
  if (a.selectedCount > 0) {
    const group = "活动（已选 " + a.selectedCount + " 条）";
    list.push(
      { id: "act-cut", group, label: "剪切选定活动", keys: "Ctrl X", run: a.cut },
      { id: "act-copy", group, label: "拷贝选定活动", keys: "Ctrl C", run: a.copy },
      { id: "act-dup", group, label: "为选定活动创建副本", keys: "Ctrl D", run: a.duplicate },
      { id: "act-del", group, label: "删除选定活动", keys: "Backspace", run: a.deleteSelected },
      ...EVENT_COLORS.map((c, i) => ({
        id: "act-color-" + i,
        group,
        label: "更改颜色：" + c.name,
        run: () => a.colorSelected(c.color),
      })),
      { id: "act-kind", group, label: "更改活动类型…（活动 / 生日）", run: a.toggleKind },
      {
        id: "act-gcal",
        group,
        label: "在 Google 日历打开选定活动",
        disabled: true,
        hint: "还没做：Tamrisk 没有 Google 日历账号接入",
        run: () => {},
      },
      {
        id: "act-ai",
        group,
        label: "为选定的活动建议新的时间",
        disabled: true,
        hint: "还没做：需要接 AI（MiniMax）",
        run: () => {},
      },
      { id: "act-ics", group, label: "导出 / 订阅日历（ICS）…", run: a.openShare },
    );
  }
  list.push(
    { id: "theme", group: "应用", label: "设置主题…", keys: "Ctrl Shift L", run: a.openTheme },
    { id: "prefs", group: "设置与帮助", label: "前往设置…", keys: "Ctrl ,", run: a.openSettings },
    { id: "shortcuts", group: "设置与帮助", label: "键盘快捷键", run: a.openShortcuts },
    { id: "feedback", group: "设置与帮助", label: "支持与反馈", run: a.feedback },
    { id: "acct-add", group: "账号", label: "添加日历账号…", run: a.openSources },
    { id: "acct-manage", group: "账号", label: "管理日历账号…", run: a.openSources },
    { id: "new", group: "日历", label: "创建活动…", keys: "C", run: a.create },
    { id: "goto", group: "导航", label: "转到日期…", keys: ".", run: a.goto },
    { id: "today", group: "导航", label: "转到今天", keys: "T", run: a.today },
    { id: "align-today", group: "导航", label: "左对齐今天", keys: "Alt T", run: a.today },
    { id: "nextwk", group: "导航", label: "跳到下周", keys: "J", run: a.next },
    { id: "prevwk", group: "导航", label: "跳到上周", keys: "K", run: a.previous },
    { id: "search", group: "导航", label: "搜索活动", keys: "Ctrl F", run: a.search },
    { id: "day", group: "查看", label: "显示日视图", keys: "1 或 D", run: () => a.setView("day") },
    { id: "week", group: "查看", label: "显示周视图", keys: "0 或 W", run: () => a.setView("week") },
    { id: "month", group: "查看", label: "显示月视图", keys: "M", run: () => a.setView("month") },
    { id: "days", group: "查看", label: "显示天数…（当前 " + a.span + " 天）", run: () => a.setView("days") },
    { id: "select-all", group: "查看", label: "选择所有可见活动", run: a.selectAll },
    { id: "invite-tamrisker", group: "设置与帮助", label: "邀请 tamrisker…", run: a.inviteTamrisker },
    { id: "sidebar", group: "应用", label: a.sidebarOpen ? "隐藏侧边栏" : "显示侧边栏", keys: "Ctrl \\", run: a.toggleSidebar },
    { id: "panel", group: "应用", label: a.panelOpen ? "隐藏内容面板" : "显示内容面板", keys: "\\", run: a.togglePanel },
  );
  return list;
}

// The support mailbox of "支持与反馈"; a build may point it elsewhere.
export const SUPPORT_MAILBOX = "support@tamrisk.app";
export const FEEDBACK_URL = "mailto:" + SUPPORT_MAILBOX + "?subject=Tamrisk%20%E5%8F%8D%E9%A6%88";
