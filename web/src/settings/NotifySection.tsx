// "通知": whether the system lets the page notify, a real test
// notification, and the reminder preferences the root's reminders follow.
import { useEffect, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { isDesktop } from "../lib/bridge";
import { notify, permissionGranted, type Outcome } from "../lib/notify";
import type { NotifyPrefs } from "../lib/storage";
import { Choice } from "./common";

export type NotifyProps = Pick<AppState, "notifyPrefs" | "setNotifyPrefs">;

const BROWSER_PERMISSION = "网页版没有系统通知（要到桌面端里试）";

async function permissionText(): Promise<string> {
  if (!isDesktop()) return BROWSER_PERMISSION;
  return (await permissionGranted()) ? "已授予（桌面端可以发）" : "未授予 —— 点下面的按钮会弹一次系统询问";
}

async function testNotification(): Promise<Outcome> {
  if (!isDesktop()) return { ok: false, detail: "网页版没有系统通知 —— 要在桌面端里点这个按钮" };
  return notify("Tamrisk 通知测试", "看到这条，说明系统通知是通的。");
}

const EVENT_LEADS = [5, 10, 15, 30, 60];
const MEETING_LEADS = [5, 10, 15, 30];
const leadOptions = (leads: number[]) => leads.map((n) => [n, "提前 " + n + " 分钟"] as const);

function ReminderRow({
  label,
  on,
  lead,
  leads,
  onChange,
}: {
  label: string;
  on: boolean;
  lead: number;
  leads: number[];
  onChange(on: boolean, lead: number): void;
}) {
  return (
    <div class="settings-row">
      <span>{label}</span>
      <button type="button" role="switch" aria-checked={on} aria-label={label} class="settings-toggle" onClick={() => onChange(!on, lead)}>
        {on ? "已开启" : "已关闭"}
      </button>
      <Choice label={label + "提前量"} value={lead} options={leadOptions(leads)} disabled={!on} onChange={(n) => onChange(on, n)} />
    </div>
  );
}

export function NotifySection(app: NotifyProps) {
  const [permission, setPermission] = useState("读取中…");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Outcome | null>(null);
  const readPermission = () => permissionText().then(setPermission, () => setPermission(BROWSER_PERMISSION));
  useEffect(() => {
    void readPermission();
  }, []);

  const prefs = app.notifyPrefs;
  const change = (patch: Partial<NotifyPrefs>) => app.setNotifyPrefs({ ...prefs, ...patch });
  const test = async () => {
    setBusy(true);
    try {
      setResult(await testNotification());
    } finally {
      setBusy(false);
      await readPermission();
    }
  };

  return (
    <>
      <div class="settings-block">
        <h3>Windows 通知</h3>
        <p class="notify-permission">权限：{permission}</p>
      </div>
      <div class="settings-block">
        <h3>试一下</h3>
        <p class="settings-note">真发一条系统通知（不是预览图）。看不到横幅就去 Windows 设置里允许 Tamrisk。</p>
        <button type="button" disabled={busy} onClick={() => void test()}>
          {busy ? "发送中…" : "发一条测试通知"}
        </button>
        {result !== null && (
          <p class="settings-message notify-result" role="status">
            {(result.ok ? "✅ " : "⚠️ ") + result.detail}
          </p>
        )}
        <p class="settings-note">要看到横幅，得在 Windows 的「设置 → 系统 → 通知」里允许 Tamrisk，并打开「横幅」。</p>
      </div>
      <div class="settings-block">
        <h3>活动提醒</h3>
        <p class="settings-note">
          每条活动只提醒<b>一次</b>。全天活动、已完成的、错过超过 5 分钟的不提醒。
        </p>
        <ReminderRow
          label="开始前提醒"
          on={prefs.eventOn}
          lead={prefs.eventLead}
          leads={EVENT_LEADS}
          onChange={(eventOn, eventLead) => change({ eventOn, eventLead })}
        />
      </div>
      <div class="settings-block">
        <h3>会议提醒</h3>
        <p class="settings-note">
          有参与者的活动算会议。提醒里会带上<b>会议号</b>，方便直接去加入。
        </p>
        <ReminderRow
          label="会议开始前"
          on={prefs.meetingOn}
          lead={prefs.meetingLead}
          leads={MEETING_LEADS}
          onChange={(meetingOn, meetingLead) => change({ meetingOn, meetingLead })}
        />
      </div>
      <p class="settings-note">
        现在<b>不会</b>提醒的：全天活动 · 已完成 · 错过超过 5 分钟 · 0–7 点 · 同一小时超过 6 条
      </p>
    </>
  );
}
