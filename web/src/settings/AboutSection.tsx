// "关于": the update check, which only the desktop shell can answer, and
// the facts of this installation.
import { useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { APP_VERSION } from "../lib/version";
import { isDesktop } from "../lib/bridge";
import { checkForUpdate, downloadAndInstall, restartApp } from "../lib/updates";
import { errorText } from "../lib/errors";

export type AboutProps = Pick<AppState, "user">;

type UpdateState = "idle" | "checking" | "latest" | "found" | "installed" | "error";

interface FoundUpdate {
  version?: string;
  body?: string | null;
  notes?: string | null;
}

export function AboutSection(app: AboutProps) {
  const [state, setState] = useState<UpdateState>("idle");
  const [detail, setDetail] = useState("");

  const check = async () => {
    if (!isDesktop()) {
      setState("error");
      setDetail("检查更新只在桌面应用里能用（浏览器里没有更新器）");
      return;
    }
    setState("checking");
    setDetail("");
    try {
      const update = (await checkForUpdate()) as FoundUpdate | null;
      if (!update) {
        setState("latest");
        setDetail("已经是最新版本");
        return;
      }
      setState("found");
      setDetail("发现 " + (update.version ?? "") + "：" + (update.body || update.notes || "（没有说明）"));
      await downloadAndInstall();
      setState("installed");
      setDetail("装好了，正在重启…");
      await restartApp();
    } catch (e) {
      setState("error");
      setDetail(errorText(e));
    }
  };

  const busy = state === "checking" || state === "found" || state === "installed";
  const user = app.user;
  return (
    <div class="settings-block about-block">
      <h3>关于 Tamrisk</h3>
      <div class="settings-row">
        <button type="button" disabled={busy} onClick={() => void check()}>
          {state === "checking" ? "检查中…" : state === "installed" ? "正在重启…" : "检查更新"}
        </button>
        <span class="update-detail" data-state={state} style={state === "error" ? { color: "#C0553A" } : undefined}>
          {detail}
        </span>
      </div>
      <p class="about-name">Tamrisk</p>
      <p class="settings-note">
        和朋友一起安排生活的地方。
        <br />
        约饭、约球、约一趟旅行，或者一起把一件事做完 —— 先看谁有空， 再把事放到同一张日历上，然后就在那儿一起干。
      </p>
      <ul class="about-facts">
        <li>版本　{APP_VERSION}</li>
        <li>
          {user ? "账号" + user.displayName + "（" + user.email + "）" : "账号还没建账号 —— 开隧道给别人用之前要先建"}
        </li>
        <li>数据　本机 SQLite（单文件，复制即备份）</li>
        <li>头像　只存在这台机器上（同事看到的是首字母）</li>
        <li>协作者　朋友与 agent 共用同一张日历（agent 的改动带署名）</li>
        <li>不上云　日程存在你自己的硬盘上，不发广告、不训练模型</li>
      </ul>
      <hr />
      <p class="settings-note">更新：Linux 版由系统的软件包更新（用 apt 升级 tamrisk 和 tamrisk-gui）</p>
    </div>
  );
}
