// The page's own title bar: workspace, sidebar toggle, palette and create
// buttons, the controls, the search field and, in the desktop window, the
// window buttons.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { isDesktop } from "../lib/bridge";
import { Tooltip } from "./Tooltip";
import { isMaximized, windowCommand, windowDragHandlers } from "./windowDrag";

export interface TitleBarProps {
  sidebarOpen: boolean;
  toggleSidebar(): void;
  openSearch(): void;
  openPalette(): void;
  createEvent(): void;
  query: string;
  setQuery(q: string): void;
  controls: ComponentChildren;
}

export function TitleBar(props: TitleBarProps) {
  const desktop = isDesktop();
  const [maximized, setMaximized] = useState(false);
  const refresh = () =>
    void isMaximized().then((m) => {
      if (m !== null) setMaximized(m);
    });
  useEffect(() => {
    document.documentElement.style.setProperty("--titlebar-ctls-w", desktop ? "138px" : "0px");
    if (desktop) refresh();
  }, []);
  const drag = windowDragHandlers(undefined, refresh);
  const toggleMax = () => void windowCommand("plugin:window|toggle_maximize").then(refresh);
  return (
    <header class="titlebar" onMouseDown={drag.onMouseDown} onDblClick={drag.onDblClick}>
      <Tooltip label="工作空间">
        <button type="button" class="titlebar-icon" aria-label="工作空间">
          ▣ <span class="chevron">▾</span>
        </button>
      </Tooltip>
      <Tooltip label={props.sidebarOpen ? "隐藏侧边栏" : "显示侧边栏"} keys={["Ctrl", "\\"]}>
        <button
          type="button"
          class="titlebar-icon"
          data-on={String(props.sidebarOpen)}
          aria-label={props.sidebarOpen ? "隐藏侧边栏" : "显示侧边栏"}
          onClick={props.toggleSidebar}
        >
          ◧
        </button>
      </Tooltip>
      <Tooltip label="命令菜单">
        <button type="button" class="titlebar-icon" aria-label="命令菜单" onClick={props.openPalette}>
          ⌕
        </button>
      </Tooltip>
      <Tooltip label="创建活动">
        <button type="button" class="titlebar-icon" aria-label="创建活动" onClick={props.createEvent}>
          ✎
        </button>
      </Tooltip>
      <div class="titlebar-gap" />
      <div class="titlebar-drag" />
      {props.controls}
      <input
        class="titlebar-search"
        type="search"
        placeholder="搜索活动"
        aria-label="搜索活动"
        value={props.query}
        onFocus={props.openSearch}
        onInput={(e) => props.setQuery(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && props.query !== "") {
            e.preventDefault();
            e.stopPropagation();
            props.setQuery("");
          }
        }}
      />
      <div class="titlebar-spacer" />
      {desktop && (
        <div class="window-buttons">
          <button type="button" class="window-button" aria-label="最小化" onClick={() => void windowCommand("plugin:window|minimize")}>
            —
          </button>
          <button type="button" class="window-button" aria-label={maximized ? "向下还原" : "最大化"} onClick={toggleMax}>
            {maximized ? "❐" : "☐"}
          </button>
          <button type="button" class="window-button close" aria-label="关闭" onClick={() => void windowCommand("plugin:window|close")}>
            ✕
          </button>
        </div>
      )}
    </header>
  );
}
