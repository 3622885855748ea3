// "个人资料": the picture, a fresh recovery code, the workspace's people and,
// once signed in, the account with what the owner administers.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { api } from "../lib/client";
import { avatarInitial } from "../lib/settings";
import { BookingLinksBlock, InvitesBlock, SentRequestsBlock, UsersBlock } from "./AccountBlocks";
import { clearAvatar, makeAvatar, readAvatar, saveAvatar } from "../lib/avatar";
import { ErrorLine } from "./common";
import { copyText } from "../lib/clipboard";
import { errorText } from "../lib/errors";
import { MembersBlock } from "./MembersBlock";
import { onPageEvent } from "../lib/page_events";

export type ProfileProps = Pick<AppState, "createAccount" | "logout" | "members" | "reload" | "user">;

function AvatarBlock({ name }: { name: string | undefined }) {
  const [avatar, setAvatarState] = useState(readAvatar);
  const [error, setError] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  useEffect(() => onPageEvent("tamrisk:avatar", () => setAvatarState(readAvatar())), []);

  const chosen = async (file: File | undefined) => {
    if (!file) return;
    try {
      saveAvatar(await makeAvatar(file));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div class="settings-block avatar-block">
      <h3>头像</h3>
      <div class="settings-row">
        <span class="avatar-preview">{avatar ? <img src={avatar} alt="头像" /> : avatarInitial(name)}</span>
        <button type="button" onClick={() => chooser.current?.click()}>
          上传头像
        </button>
        {avatar && (
          <button type="button" onClick={clearAvatar}>
            移除
          </button>
        )}
        <input
          ref={chooser}
          type="file"
          accept="image/*"
          hidden
          onChange={(e) => {
            const input = e.currentTarget;
            void chosen(input.files?.[0]).finally(() => (input.value = ""));
          }}
        />
      </div>
      <p class="settings-note">建议正方形。上传后自动居中裁切、缩到 128×128。</p>
      <ErrorLine error={error} />
    </div>
  );
}

// The code is shown once and lives only in this block's state.
function RecoveryBlock() {
  const [password, setPassword] = useState("");
  const [code, setCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const issue = async () => {
    try {
      const answer = await api.issueRecoveryCode(password);
      setCode(answer?.code ?? "");
      setPassword("");
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <div class="settings-block recovery-block">
      <h3>恢复码</h3>
      <div class="settings-row">
        <input
          type="password"
          aria-label="当前密码"
          placeholder="当前密码"
          autocomplete="current-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <button type="button" disabled={password === ""} onClick={() => void issue()}>
          生成恢复码
        </button>
      </div>
      {code !== null && (
        <div class="settings-secret-box">
          <code class="settings-secret recovery-code">{code}</code>
          <button type="button" onClick={() => void copyText(code)}>
            复制
          </button>
          <button type="button" onClick={() => setCode(null)}>
            完成
          </button>
        </div>
      )}
      <ErrorLine error={error} prefix="" />
    </div>
  );
}

export function ProfileSection(app: ProfileProps) {
  const user = app.user;
  return (
    <>
      <AvatarBlock name={user?.displayName} />
      <RecoveryBlock />
      <MembersBlock members={app.members} reloadMembers={app.reload} />
      {user ? (
        <div class="settings-block account-block">
          <h3>账号</h3>
          <p class="account-line">
            你　{user.displayName}（{user.email}）{user.isOwner && " · 工作区主人"}
          </p>
          <p class="settings-note">数据　本机 SQLite（单文件，复制即备份）</p>
          {user.isOwner ? (
            <>
              <InvitesBlock />
              <UsersBlock />
            </>
          ) : (
            <p class="settings-note not-owner">你不是工作区的主人，发不了邀请码。</p>
          )}
          <SentRequestsBlock />
          <BookingLinksBlock />
          <div class="settings-row">
            <button type="button" onClick={() => void app.logout()}>
              登出
            </button>
            <span class="settings-note">只登出这一台设备，别处不受影响</span>
          </div>
        </div>
      ) : (
        <div class="settings-block account-block">
          <h3>账号</h3>
          <p class="settings-note">
            还没有登录密码，现在<b>谁都能访问</b>。设置后启用登录。
          </p>
          <button type="button" onClick={app.createAccount}>
            创建我的账号
          </button>
        </div>
      )}
    </>
  );
}
