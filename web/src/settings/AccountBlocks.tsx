// The account part of "个人资料": workspace invitation codes and the roles
// of the other accounts (owner only), the join requests the user sent and
// the booking links. Each block loads once when the dialog opens and
// reports its own failures.
import { useEffect, useState } from "preact/hooks";
import { api } from "../lib/client";
import { bookingLink, inviteLink, inviteStateText, joinStatusText, roleChoice, type WorkspaceInvite } from "../lib/settings";
import { Choice, ErrorLine } from "./common";
import { copyText } from "../lib/clipboard";
import { errorText } from "../lib/errors";
import type { BookingLinkRow, SentRequest, UserRow } from "../lib/answers";

// A list of an answer, empty when the answer has none.
const listOf = <T,>(list: T[] | null | undefined): T[] => (Array.isArray(list) ? list : []);

export function InvitesBlock() {
  const [invites, setInvites] = useState<WorkspaceInvite[]>([]);
  const [email, setEmail] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .listInvites()
      .then((a) => setInvites(listOf(a?.invites)))
      .catch((e) => setError(errorText(e)));
  }, []);

  const create = async () => {
    setBusy(true);
    try {
      const to = email.trim();
      const made = await api.createInvite(to === "" ? {} : { email: to });
      setInvites((list) => [made, ...list]);
      setEmail("");
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const revoke = async (code: string) => {
    try {
      await api.deleteInvite(code);
      setInvites((list) => list.filter((i) => i.code !== code));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const now = Date.now();
  return (
    <div class="settings-block invites-block">
      <h4>邀请别人加入</h4>
      <p class="settings-note">
        生成一条邀请链接，<b>你自己发给他</b>。他打开链接、设个密码就进来了。
        <br />
        一次性，用掉失效；有效期 7 天。
      </p>
      <div class="settings-row">
        <input
          type="email"
          aria-label="发给谁（可留空）"
          placeholder="发给谁（可留空）"
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        <button type="button" class="primary" disabled={busy} onClick={() => void create()}>
          生成
        </button>
      </div>
      {invites.length === 0 ? (
        <p class="settings-empty">还没发过邀请码。</p>
      ) : (
        <ul class="settings-list invite-rows">
          {invites.map((invite) => (
            <li key={invite.code} class="invite-row">
              <code class="invite-code">{invite.code}</code>
              <span class="invite-state">{inviteStateText(invite, now)}</span>
              {/* Shown as text too, for a page where copying is refused. */}
              <span class="settings-link">{inviteLink(location.origin, invite.code)}</span>
              <button
                type="button"
                title="复制邀请链接"
                onClick={() => void copyText(inviteLink(location.origin, invite.code))}
              >
                复制链接
              </button>
              {!invite.usedBy && (
                <button type="button" title="作废这个邀请码（别人就不能再用它加入）" onClick={() => void revoke(invite.code)}>
                  作废
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <ErrorLine error={error} />
    </div>
  );
}


export function UsersBlock() {
  const [users, setUsers] = useState<UserRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .users()
      .then((a) => setUsers(listOf(a?.users)))
      .catch(() => {});
  }, []);

  const setRole = async (id: string, role: "editor" | "viewer") => {
    try {
      await api.setUserRole(id, role);
      setUsers((list) => list.map((u) => (u.id === id ? { ...u, role } : u)));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const others = users.filter((u) => !u.isOwner);
  return (
    <div class="settings-block users-block">
      <h4>登录账号</h4>
      {others.length === 0 ? (
        <p class="settings-empty">除了你还没有别的登录账号。</p>
      ) : (
        <ul class="settings-list user-rows">
          {others.map((u) => (
            <li key={u.id} class="user-row" data-email={u.email}>
              <span>
                {u.displayName}（{u.email}）
              </span>
              <Choice
                label={"角色：" + u.displayName}
                value={roleChoice(u.role)}
                options={[
                  ["editor", "可编辑"],
                  ["viewer", "只读"],
                ]}
                onChange={(role) => void setRole(u.id, role)}
              />
            </li>
          ))}
        </ul>
      )}
      <ErrorLine error={error} prefix="" />
    </div>
  );
}


export function SentRequestsBlock() {
  const [requests, setRequests] = useState<SentRequest[]>([]);
  useEffect(() => {
    api
      .sentJoinRequests()
      .then((a) => setRequests(listOf(a?.requests)))
      .catch(() => {});
  }, []);
  if (requests.length === 0) return null;
  return (
    <div class="settings-block sent-requests">
      <h4>我发出的邀请</h4>
      <ul class="settings-list">
        {requests.slice(0, 6).map((r) => {
          const reply = r.replies?.[0]?.body;
          return (
            <li key={r.id}>
              <b>{r.email}</b>
              {joinStatusText(r.status)}
              {reply !== undefined && <div class="settings-note">他回复：{reply}</div>}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

const DURATIONS = [15, 30, 45, 60] as const;
const RANGES = [7, 14, 30] as const;

export function BookingLinksBlock() {
  const [links, setLinks] = useState<BookingLinkRow[]>([]);
  const [title, setTitle] = useState("聊一聊");
  const [durationMin, setDuration] = useState<number>(30);
  const [daysAhead, setDaysAhead] = useState<number>(14);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .bookingLinks()
      .then((a) => setLinks(listOf(a?.links)))
      .catch(() => {});
  }, []);

  const create = async () => {
    try {
      const answer = await api.createBookingLink({ title: title.trim(), durationMin, daysAhead });
      const link = answer?.link;
      if (link) setLinks((list) => [link, ...list]);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const revoke = async (id: string) => {
    try {
      await api.revokeBookingLink(id);
      setLinks((list) => list.map((l) => (l.id === id ? { ...l, revokedAt: Date.now() } : l)));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div class="settings-block booking-links">
      <h4>预约链接</h4>
      <div class="settings-row">
        <input aria-label="标题" placeholder="标题" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        <Choice<number>
          label="时长"
          value={durationMin}
          options={DURATIONS.map((n) => [n, n + " 分钟"] as const)}
          onChange={setDuration}
        />
        <Choice<number>
          label="范围"
          value={daysAhead}
          options={RANGES.map((n) => [n, "未来 " + n + " 天"] as const)}
          onChange={setDaysAhead}
        />
        <button type="button" class="primary" disabled={title.trim() === ""} onClick={() => void create()}>
          生成
        </button>
      </div>
      <ul class="settings-list booking-rows">
        {links.map((l) => (
          <li key={l.id} class="booking-row">
            <span>
              {l.title} · {l.durationMin} 分钟
            </span>
            {typeof l.revokedAt !== "number" && <span class="settings-link">{bookingLink(location.origin, l.token)}</span>}
            {typeof l.revokedAt === "number" ? (
              <span class="settings-muted">已停用</span>
            ) : (
              <>
                <button type="button" onClick={() => void copyText(bookingLink(location.origin, l.token))}>
                  复制链接
                </button>
                <button type="button" onClick={() => void revoke(l.id)}>
                  停用
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
      <ErrorLine error={error} prefix="" />
    </div>
  );
}
