// The settings overlay: a navigation column with the six sections and the
// workspace summary, and the chosen section beside it. Every section is made
// when the dialog opens and kept until it closes, so a block's loaded lists
// and typed text survive switching sections; closing forgets them all.
import { useEffect, useRef, useState } from "preact/hooks";
import { useWindowKeydown } from "../lib/keys";
import type { JSX } from "preact";
import type { AppState } from "../lib/app_state";
import "../styles/settings.css";
import { AboutSection } from "./AboutSection";
import { AgentSection } from "./AgentSection";
import { CalendarSection } from "./CalendarSection";
import { GeneralSection, type GeneralProps } from "./GeneralSection";
import { NotifySection, type NotifyProps } from "./NotifySection";
import { ProfileSection, type ProfileProps } from "./ProfileSection";
import { api } from "../lib/client";
import type { CalendarSource } from "../lib/answers";

// What the dialog and its sections read of the root.
export type SettingsProps = Pick<AppState, "members" | "openDialog" | "settingsSection"> & GeneralProps & ProfileProps & NotifyProps;

export type SettingsSection = "general" | "profile" | "calendar" | "notify" | "agents" | "about";

const icon = (path: string) => (
  <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
    <path d={path} fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" />
  </svg>
);
const GEAR = icon("M8 5.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4");
const PERSON = icon("M8 2.5a2.8 2.8 0 1 0 0 5.6a2.8 2.8 0 1 0 0-5.6M2.5 14c.6-3 2.8-4.4 5.5-4.4s4.9 1.4 5.5 4.4");
const LINES = icon("M2.5 4h11M2.5 8h11M2.5 12h7");
const BELL = icon("M4 11V7a4 4 0 0 1 8 0v4l1 1.5H3zM6.5 14h3");
const INFO = icon("M8 1.8a6.2 6.2 0 1 0 0 12.4a6.2 6.2 0 1 0 0-12.4M8 7v4.2M8 4.6v.2");

const SECTIONS: readonly { key: SettingsSection; label: string; icon: JSX.Element }[] = [
  { key: "general", label: "通用", icon: GEAR },
  { key: "profile", label: "个人资料", icon: PERSON },
  { key: "calendar", label: "日历账号", icon: LINES },
  { key: "notify", label: "通知", icon: BELL },
  { key: "agents", label: "Agent", icon: PERSON },
  { key: "about", label: "关于", icon: INFO },
];

export const isSettingsSection = (key: string | null | undefined): key is SettingsSection =>
  SECTIONS.some((s) => s.key === key);

export function SettingsDialog(app: SettingsProps) {
  const [section, setSection] = useState<SettingsSection>(
    isSettingsSection(app.settingsSection) ? app.settingsSection : "general",
  );
  const panel = useRef<HTMLDivElement>(null);
  const close = () => app.openDialog(null);

  useWindowKeydown((e) => {
    if (e.key === "Escape") app.openDialog(null);
  });

  // The calendar sources are read afresh each time the settings open.
  const [sources, setSources] = useState<CalendarSource[]>([]);
  useEffect(() => {
    let alive = true;
    api.listSources().then(
      (list) => alive && setSources(list),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const memberCount = app.members.filter((m) => !m.deleted).length;
  const body = (key: SettingsSection) => {
    switch (key) {
      case "general":
        return <GeneralSection {...app} />;
      case "profile":
        return <ProfileSection {...app} />;
      case "calendar":
        return <CalendarSection sources={sources} openDialog={app.openDialog} />;
      case "notify":
        return <NotifySection {...app} />;
      case "agents":
        return <AgentSection {...app} shown={section === "agents"} />;
      case "about":
        return <AboutSection {...app} />;
    }
  };

  return (
    <div
      class="settings-overlay"
      onMouseDown={(e) => {
        if (panel.current && !panel.current.contains(e.target as Node)) close();
      }}
    >
      <div class="settings-panel" ref={panel} role="dialog" aria-label="设置" aria-modal="true">
        <nav class="settings-nav">
          <div class="settings-nav-title">账号</div>
          {SECTIONS.map((s) => (
            <button
              key={s.key}
              type="button"
              class="settings-nav-item"
              data-section={s.key}
              aria-current={section === s.key ? "page" : undefined}
              onClick={() => setSection(s.key)}
            >
              {s.icon}
              <span>{s.label}</span>
            </button>
          ))}
          <div class="settings-nav-title">日历账号</div>
          {sources.length === 0 ? (
            <div class="settings-nav-line settings-muted">还没有订阅</div>
          ) : (
            sources.map((s) => (
              <div key={s.id} class="settings-nav-line">
                <span class="member-dot" style={{ background: s.color ?? "var(--accent)" }} />
                <span>{s.name ?? ""}</span>
              </div>
            ))
          )}
          <button type="button" class="settings-nav-item" onClick={() => app.openDialog("sources")}>
            <span class="settings-plus">＋</span>
            <span>添加日历账号</span>
          </button>
          <div class="settings-nav-title">工作空间</div>
          <div class="settings-nav-line">
            <span>Tamrisk</span>
            <span class="settings-muted">{memberCount} 位 tamrisker</span>
          </div>
        </nav>
        <div class="settings-body">
          <header class="settings-header">
            <h2>{SECTIONS.find((s) => s.key === section)?.label}</h2>
            <button type="button" class="settings-close" aria-label="关闭" onClick={close}>
              ×
            </button>
          </header>
          {SECTIONS.map((s) => (
            <section key={s.key} class="settings-section" data-section={s.key} hidden={section !== s.key}>
              {body(s.key)}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
