// The left sidebar: mini month, the meeting picker, the member list with its
// switches and menu, the mounted task folders and the settings button.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { api } from "../lib/client";
import { addDays, monthTitle, sameDay, startOfDay, weekStart, weekdayLabels } from "../lib/dates";
import { EVENT_COLORS } from "../lib/layout";
import type { Member } from "../lib/types";
import type { MountRecord } from "../lib/answers";
import { ContextMenu, type MenuRow } from "./ContextMenu";
import "../styles/frame.css";
import { errorText } from "../lib/errors";
import { onPageEvent } from "../lib/page_events";

export type SidebarProps = Pick<AppState, "meet" | "members" | "membersShown" | "openDialog" | "pickDay" | "rangeStart" | "recentAgent" | "reload" | "selectedDay" | "setHiddenMembers" | "setMemberShown" | "span" | "user" | "viewPrefs">;

export function MiniMonth(app: SidebarProps) {
  const anchor = startOfDay(app.selectedDay);
  const [shown, setShown] = useState(() => new Date(anchor.getFullYear(), anchor.getMonth(), 1));
  useEffect(() => setShown(new Date(anchor.getFullYear(), anchor.getMonth(), 1)), [anchor.getTime()]);
  const first = weekStart(shown, app.viewPrefs.weekStart);
  const from = app.rangeStart.getTime();
  const to = addDays(app.rangeStart, app.span).getTime();
  const today = new Date();
  const move = (n: number) => setShown((s) => new Date(s.getFullYear(), s.getMonth() + n, 1));
  return (
    <div class="mini-month">
      <div class="mini-head">
        <span class="mini-title">{monthTitle(shown)}</span>
        <button type="button" aria-label="上个月" title="上个月" onClick={() => move(-1)}>
          ‹
        </button>
        <button type="button" aria-label="下个月" title="下个月" onClick={() => move(1)}>
          ›
        </button>
      </div>
      <div class="mini-grid">
        {weekdayLabels(app.viewPrefs.weekStart).map((l) => (
          <span class="mini-weekday" key={l}>
            {l}
          </span>
        ))}
        {Array.from({ length: 42 }, (_, i) => {
          const d = addDays(first, i);
          const t = d.getTime();
          return (
            <button
              type="button"
              key={t}
              class="mini-day"
              data-other={String(d.getMonth() !== shown.getMonth())}
              data-range={String(t >= from && t < to)}
              data-today={String(sameDay(d, today))}
              onClick={() => app.pickDay(d)}
            >
              {d.getDate()}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function MeetingPicker(app: SidebarProps) {
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<string[]>([]);
  const live = app.members.filter((m) => !m.deleted);
  const done = () => {
    setOpen(false);
    setChosen([]);
  };
  return (
    <div class="meet">
      <button type="button" class="meet-button" disabled={app.members.length === 0} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">☺</span> 与…会面{chosen.length > 0 ? " " + chosen.length : ""}
      </button>
      {open && (
        <div class="meet-picker">
          <div class="meet-hint">和谁？</div>
          {live.map((m) => (
            <button
              type="button"
              key={m.id}
              class="meet-row"
              data-on={String(chosen.includes(m.id))}
              onClick={() => setChosen((c) => (c.includes(m.id) ? c.filter((x) => x !== m.id) : [...c, m.id]))}
            >
              <span class="member-dot" style={{ background: m.color }} />
              <span>{m.displayName}</span>
              {m.kind === "agent" && <span class="tag">agent</span>}
              {chosen.includes(m.id) && <span class="check">✓</span>}
            </button>
          ))}
          <div class="meet-actions">
            <button type="button" onClick={done}>
              取消
            </button>
            <button
              type="button"
              class="primary"
              disabled={chosen.length === 0}
              onClick={() => {
                const ids = chosen;
                done();
                void app.meet(ids);
              }}
            >
              创建会议
            </button>
          </div>
        </div>
      )}
    </div>
  );
}


function MemberList(app: SidebarProps & { selfName: string }) {
  const selfName = app.selfName;
  const [menu, setMenu] = useState<{ x: number; y: number; member: Member } | null>(null);
  const list = useRef<HTMLUListElement>(null);
  const members = app.membersShown.filter((m) => !m.deleted);

  useEffect(() => {
    list.current?.querySelector('[data-recent="true"]')?.scrollIntoView({ block: "nearest" });
  }, [app.membersShown, app.recentAgent]);

  const rows = (m: Member): MenuRow[] => {
    const isSelf = selfName !== "" && m.displayName === selfName;
    return [
      { key: "toggle", label: m.visible ? "隐藏他的日程" : "显示他的日程", run: () => app.setMemberShown(m.id, !m.visible) },
      {
        key: "only",
        label: "只看他的日程",
        run: () => app.setHiddenMembers(app.members.filter((x) => x.id !== m.id).map((x) => x.id)),
      },
      { divider: true },
      {
        key: "rename",
        label: "改名",
        run: () => {
          const answer = window.prompt("改成什么名字？", m.displayName);
          if (answer === null) return;
          const name = answer.trim();
          if (name === "" || name === m.displayName) return;
          api.updateMember(m.id, { displayName: name }).then(app.reload, (e) => window.alert(errorText(e)));
        },
      },
      {
        key: "delete",
        label: "删除",
        danger: true,
        disabled: isSelf,
        trailing: isSelf ? "这是你自己" : undefined,
        run: () => {
          const text = "删除「" + m.displayName + "」？\n\n他/它的活动会留在日历上并标成「已删」，之后不能再被选进参与者。";
          if (!window.confirm(text)) return;
          api.deleteMember(m.id).then(app.reload, (e) => window.alert(errorText(e)));
        },
      },
    ];
  };

  return (
    <div class="members">
      <div class="members-title">
        <strong>Tamrisker</strong> 的日程
      </div>
      {app.members.length === 0 ? (
        <div class="members-empty">还没有 tamrisker</div>
      ) : (
        <ul class="member-list" ref={list}>
          {members.map((m) => (
            <li
              key={m.id}
              data-on={String(m.visible)}
              data-recent={String(app.recentAgent !== null && m.displayName === app.recentAgent)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, member: m });
              }}
            >
              <button
                type="button"
                class="member-switch"
                role="switch"
                aria-checked={m.visible}
                title={m.visible ? "正在显示他的日程，点一下隐藏" : "他的日程已隐藏，点一下显示"}
                onClick={() => app.setMemberShown(m.id, !m.visible)}
              >
                <span class="member-dot" style={m.visible ? { background: m.color } : { borderColor: m.color }} />
                <span class="member-name">{m.displayName}</span>
                {m.kind === "agent" && <span class="tag">agent</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          rows={rows(menu.member)}
          colors={EVENT_COLORS}
          current={menu.member.color}
          onColor={(color) => api.updateMember(menu.member.id, { color }).then(app.reload, () => {})}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}


export type SidebarDialog = "add" | "agent-invite" | "mounts" | null;

export function SidebarPanel(app: SidebarProps & { dialogs?: (open: SidebarDialog, close: () => void) => unknown }) {
  const dialogs = app.dialogs;
  const [mounts, setMounts] = useState<MountRecord[]>([]);
  const [dialog, setDialog] = useState<SidebarDialog>(null);

  // The mounts are read when the sidebar starts and each time their dialog closes.
  useEffect(() => {
    if (dialog === "mounts") return;
    api.listMounts().then(
      (list) => setMounts(Array.isArray(list) ? list : []),
      () => setMounts([]),
    );
  }, [dialog === "mounts"]);

  useEffect(() => onPageEvent("tamrisk:add-tamrisker", () => setDialog("add")), []);

  return (
    <nav class="sidebar" aria-label="侧边栏">
      <MiniMonth {...app} />
      <MeetingPicker {...app} />
      <MemberList {...app} selfName={app.user?.displayName ?? ""} />
      <div class="sidebar-adds">
        <button type="button" onClick={() => setDialog("add")}>
          ＋ 添加 tamrisker
        </button>
        <button type="button" onClick={() => setDialog("agent-invite")}>
          ＋ 邀请我的 agent
        </button>
      </div>
      <div class="brand-line">◧ Tamrisk</div>
      <div class="mounts">
        <button type="button" onClick={() => setDialog("mounts")}>
          ▤ 挂载任务库
        </button>
        {mounts.map((m) => (
          <button
            type="button"
            key={m.id}
            class="mount-row"
            title={m.path + "\n点开管理（可以看里面有什么 / 摘掉）"}
            onClick={() => setDialog("mounts")}
          >
            <span>{m.label}</span>
            <span class="mount-count">{m.fileCount} 项</span>
          </button>
        ))}
      </div>
      <div class="sidebar-foot">
        <button type="button" class="settings-button" title="设置（Ctrl ,）" onClick={() => app.openDialog("settings")}>
          <span aria-hidden="true">⚙</span> 设置
        </button>
      </div>
      {dialogs?.(dialog, () => setDialog(null))}
    </nav>
  );
}
