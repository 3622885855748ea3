// The title bar's right-hand controls: avatar menu, view menu, "今天",
// paging, the day-count stepper and the panel toggle.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { readAvatar } from "../lib/avatar";
import { useWindowKeydown } from "../lib/keys";
import { onPageEvent, sendPageEvent, type OpenRequest } from "../lib/page_events";
import { typedDayCount, viewForDays } from "../lib/panels";
import type { View } from "../lib/params";
import { Tooltip } from "./Tooltip";

export type ControlsProps = Pick<AppState, "days" | "members" | "page" | "panelOpen" | "setDays" | "setPanelOpen" | "setSearch" | "setView" | "span" | "today" | "user" | "view">;

const SUBMENU_CLOSE_MS = 220;

// Closes a popover on a press outside it and on Escape, listening from the
// moment it shows (see useWindowKeydown).
function useDismiss(open: boolean, box: { current: HTMLElement | null }, close: () => void) {
  useLayoutEffect(() => {
    if (!open) return;
    const down = (e: Event) => {
      if (box.current && e.target instanceof Node && box.current.contains(e.target)) return;
      close();
    };
    window.addEventListener("mousedown", down, true);
    return () => window.removeEventListener("mousedown", down, true);
  }, [open]);
  useWindowKeydown(open && ((e) => e.key === "Escape" && close()));
}

const open = (what: OpenRequest) => sendPageEvent("tamrisk:open", what);

function AvatarMenu(app: ControlsProps) {
  const [isOpen, setOpen] = useState(false);
  const [picture, setPicture] = useState(readAvatar);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(isOpen, box, () => setOpen(false));
  useEffect(() => onPageEvent("tamrisk:avatar", () => setPicture(readAvatar())), []);
  const firstHuman = app.members.find((m) => m.kind === "human");
  const name = app.user?.displayName || firstHuman?.displayName || "账号";
  const row = (label: string, hint: string | null, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      class="popover-row"
      onClick={() => {
        setOpen(false);
        run();
      }}
    >
      <span>{label}</span>
      {hint && <span class="popover-hint">{hint}</span>}
    </button>
  );
  return (
    <div class="avatar-menu" ref={box}>
      <button
        type="button"
        class="avatar-button"
        title={name}
        aria-label={name}
        style={picture ? undefined : { background: firstHuman?.color ?? "var(--accent)" }}
        onClick={() => setOpen((o) => !o)}
      >
        {picture ? <img src={picture} alt="" /> : Array.from(name)[0]}
      </button>
      {isOpen && (
        <div class="popover avatar-popover" role="menu">
          <div class="avatar-who">
            {picture && <img src={picture} alt="" />}
            <div>
              <div class="avatar-name">{name}</div>
              <div class="avatar-email">{app.user?.email ?? ""}</div>
            </div>
          </div>
          <div class="popover-sep" />
          {row("搜索活动", "Ctrl F", () => {
            app.setSearch(true);
            app.setPanelOpen(true);
          })}
          {row("命令菜单…", "Ctrl K", () => open("palette"))}
          {row("设置", "Ctrl ,", () => open("settings"))}
          {row("键盘快捷键", null, () => open("shortcuts"))}
          <div class="popover-sep" />
          {row("管理日历订阅", null, () => open("sources"))}
          <div class="popover-sep" />
          {row("关于 Tamrisk", "›", () => open("about"))}
          <div class="popover-sep" />
          {row("退出", null, () => open("quit"))}
        </div>
      )}
    </div>
  );
}

const VIEW_LABELS: Record<View, string> = { day: "天", week: "周", month: "月", days: "天数" };

function ViewMenu(app: ControlsProps) {
  const [isOpen, setOpen] = useState(false);
  const [sub, setSub] = useState(false);
  const subTimer = useRef<ReturnType<typeof setTimeout>>();
  const box = useRef<HTMLDivElement>(null);
  useDismiss(isOpen, box, () => setOpen(false));
  useEffect(() => () => clearTimeout(subTimer.current), []);
  const trigger = app.view === "days" ? app.days + " 天" : VIEW_LABELS[app.view];
  const choose = (v: View) => {
    app.setView(v);
    setOpen(false);
  };
  const viewRow = (v: View, hint: string) => (
    <button type="button" role="menuitemradio" aria-checked={app.view === v} class="popover-row" onClick={() => choose(v)}>
      <span class="check">{app.view === v ? "✓" : ""}</span>
      <span>{VIEW_LABELS[v]}</span>
      <span class="popover-hint">{hint}</span>
    </button>
  );
  const setDays = (n: number) => app.setDays(Math.min(14, Math.max(2, n)));
  return (
    <div class="view-menu" ref={box}>
      <button type="button" class="view-trigger" aria-haspopup="menu" onClick={() => setOpen((o) => !o)}>
        {trigger} <span class="chevron">▾</span>
      </button>
      {isOpen && (
        <div class="popover view-popover" role="menu">
          {viewRow("day", "1 或 D")}
          {viewRow("week", "0 或 W")}
          {viewRow("month", "M")}
          <div class="popover-sep" />
          <div
            class="popover-sub"
            onMouseEnter={() => {
              clearTimeout(subTimer.current);
              setSub(true);
            }}
            onMouseLeave={() => {
              clearTimeout(subTimer.current);
              subTimer.current = setTimeout(() => setSub(false), SUBMENU_CLOSE_MS);
            }}
          >
            <button type="button" role="menuitem" class="popover-row" aria-checked={app.view === "days"} onClick={() => setSub(true)}>
              <span class="check">{app.view === "days" ? "✓" : ""}</span>
              <span>天数</span>
              <span class="popover-hint">›</span>
            </button>
            {sub && (
              <div class="popover submenu" role="menu">
                <div class="submenu-title">显示天数</div>
                <div class="stepper">
                  <button type="button" aria-label="减少" disabled={app.days <= 2} onClick={() => setDays(app.days - 1)}>
                    −
                  </button>
                  <input
                    type="number"
                    class="days-input"
                    value={app.days}
                    onInput={(e) => {
                      const n = typedDayCount(e.currentTarget.value);
                      if (n !== null) app.setDays(n);
                    }}
                    // The count is taken at once; the field shows the limited
                    // number once the user leaves it, so "12" can be typed.
                    onBlur={(e) => (e.currentTarget.value = String(app.days))}
                  />
                  <button type="button" aria-label="增加" disabled={app.days >= 14} onClick={() => setDays(app.days + 1)}>
                    ＋
                  </button>
                </div>
                <button type="button" class="popover-row" onClick={() => choose("days")}>
                  就用 {app.days} 天
                </button>
              </div>
            )}
          </div>
          <div class="popover-sep" />
          <button type="button" class="popover-row" disabled title="设置页还没实现">
            视图设置
          </button>
        </div>
      )}
    </div>
  );
}

export function CalendarControls(app: ControlsProps) {
  const month = app.view === "month";
  const step = (delta: number) => {
    const next = viewForDays(app.span + delta);
    // The count follows the step on the week view too, so the days view
    // opened next shows what was stepped to.
    app.setDays(Math.max(2, app.span + delta));
    app.setView(next.view);
  };
  const fewer = "减少一天（当前 " + app.span + " 天）";
  const more = "增加一天（当前 " + app.span + " 天，最多 14）";
  const panel = app.panelOpen ? "隐藏内容面板" : "显示内容面板";
  const tipButton = (label: string, text: string, run: () => void, disabled = false) => (
    <Tooltip label={label}>
      <button type="button" aria-label={label} disabled={disabled} onClick={run}>
        {text}
      </button>
    </Tooltip>
  );
  return (
    <div class="titlebar-controls" onDblClick={(e) => e.stopPropagation()}>
      <AvatarMenu {...app} />
      <ViewMenu {...app} />
      <button type="button" class="today-button" onClick={app.today}>
        今天
      </button>
      {month ? (
        <>
          {tipButton("上个月", "‹", () => app.page(-1))}
          {tipButton("下个月", "›", () => app.page(1))}
        </>
      ) : (
        <>
          {tipButton("上一个", "‹", () => app.page(-1))}
          {tipButton("下一个", "›", () => app.page(1))}
          {tipButton(fewer, "−", () => step(-1), app.span <= 1)}
          {tipButton(more, "+", () => step(1), app.span >= 14)}
        </>
      )}
      <Tooltip label={panel} keys={["\\"]}>
        <button
          type="button"
          class="panel-toggle"
          data-on={String(app.panelOpen)}
          aria-label={panel}
          onClick={() => app.setPanelOpen(!app.panelOpen)}
        >
          ◨
        </button>
      </Tooltip>
    </div>
  );
}
