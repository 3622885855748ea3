// "通用": calendar view preferences, theme, the meeting window, the link to
// the shortcuts and the sync group.
import type { AppState } from "../lib/app_state";
import { meetingsSoon } from "../lib/panels";
import { meetingTitles } from "../lib/settings";
import { meetingWindowPreference, usePreference } from "../lib/preferences";
import type { CalViewPrefs, ThemeChoice } from "../lib/storage";
import { Choice } from "./common";
import { SyncBlock } from "./SyncBlock";

export type GeneralProps = Pick<AppState, "openDialog" | "setTheme" | "setViewPrefs" | "tasks" | "theme" | "viewPrefs">;

const HOUR_HEIGHTS = [40, 48, 60, 72] as const;
const WINDOW_HOURS = [1, 4, 12, 24] as const;
const THEMES: readonly (readonly [ThemeChoice, string])[] = [
  ["auto", "自动"],
  ["light", "浅色模式"],
  ["dark", "深色模式"],
];

function Switch({ label, on, onChange }: { label: string; on: boolean; onChange(on: boolean): void }) {
  return (
    <label class="settings-row settings-switch">
      <span>{label}</span>
      <input type="checkbox" role="switch" checked={on} onChange={(e) => onChange(e.currentTarget.checked)} />
    </label>
  );
}

export function GeneralSection(app: GeneralProps) {
  const prefs = app.viewPrefs;
  const change = (patch: Partial<CalViewPrefs>) => app.setViewPrefs({ ...prefs, ...patch });
  const [hours, setHours] = usePreference(meetingWindowPreference);
  const meetings = app.tasks.filter((t) => (t.participants ?? []).length > 0).length;
  const soon = meetingsSoon(app.tasks, hours, Date.now());

  return (
    <>
      <div class="settings-block">
        <h3>日历视图</h3>
        <Switch label="显示周末" on={prefs.showWeekends} onChange={(showWeekends) => change({ showWeekends })} />
        <Switch label="显示周数" on={prefs.weekNumbers} onChange={(weekNumbers) => change({ weekNumbers })} />
        <div class="settings-row">
          <span>该周始于</span>
          <Choice
            label="该周始于"
            value={prefs.weekStart}
            options={[
              [0, "周日"],
              [1, "周一"],
            ]}
            onChange={(weekStart) => change({ weekStart })}
          />
        </div>
        <p class="settings-note">影响月视图和左栏小日历的列顺序；周号仍按 ISO（周四定周）。</p>
        <div class="settings-row">
          <span>小时高度</span>
          <Choice
            label="小时高度"
            value={prefs.hourHeight}
            options={HOUR_HEIGHTS.map((h) => [h, h + "px"] as const)}
            onChange={(hourHeight) => change({ hourHeight })}
          />
        </div>
      </div>

      <div class="settings-block">
        <h3>主题</h3>
        <div class="settings-choices" role="radiogroup" aria-label="主题">
          {THEMES.map(([value, text]) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={app.theme === value}
              class="settings-choice"
              onClick={() => app.setTheme(value)}
            >
              {text}
            </button>
          ))}
        </div>
      </div>

      <div class="settings-block">
        <h3>会议</h3>
        <p class="settings-note">
          有参与者的活动算会议。当前视图里 <b>{meetings}</b> 条（共 {app.tasks.length} 条活动）。
        </p>
        <div class="settings-row">
          <span>右栏提前多久标「即将开始」</span>
          <Choice
            label="会议窗口"
            value={hours}
            options={WINDOW_HOURS.map((h) => [h, "会前 " + h + " 小时"] as const)}
            onChange={setHours}
          />
        </div>
        <p class="settings-note meeting-soon">
          接下来 {hours} 小时内有 <b>{soon.length}</b> 条待办会议
          {soon.length > 0 && "：" + meetingTitles(soon)}
        </p>
      </div>

      <div class="settings-block">
        <h3>键盘</h3>
        <button type="button" class="link" onClick={() => app.openDialog("shortcuts")}>
          查看全部快捷键 ›
        </button>
      </div>

      <SyncBlock />
    </>
  );
}
