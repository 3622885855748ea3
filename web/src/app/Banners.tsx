// The banners at the top of the frame: the last inbox text, the first task
// invitation addressed to the user and the first join request, each bar
// with its two answers.
import { useEffect, useState } from "preact/hooks";
import { api, type JoinRequest, type MyTaskInvite } from "../lib/client";
import { useTaskInviteCycle } from "./cycles";

export interface BannersProps {
  userId: string | null;
  reloadCount: number;
  inboxText: string | null;
  closeInbox(): void;
  reload(): void;
  onError(e: unknown): void;
}

const more = (n: number) => (n > 1 ? "（还有 " + (n - 1) + " 条）" : "");

// The join requests addressed to the signed-in user, loaded with every
// reload and after a request is declined.
function useJoinRequests(userId: string | null, reloadCount: number): [JoinRequest[], () => void] {
  const [requests, setRequests] = useState<JoinRequest[]>([]);
  const [again, setAgain] = useState(0);
  useEffect(() => {
    if (!userId) {
      setRequests([]);
      return;
    }
    let alive = true;
    api
      .joinRequests()
      .then((a) => alive && setRequests(Array.isArray(a?.requests) ? a.requests : []))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [userId, reloadCount, again]);
  return [requests, () => setAgain((n) => n + 1)];
}

export function Banners({ userId, reloadCount, inboxText, closeInbox, reload, onError }: BannersProps) {
  const [invites, setInvites] = useState<MyTaskInvite[]>([]);
  const [requests, reloadRequests] = useJoinRequests(userId, reloadCount);
  useTaskInviteCycle(userId, setInvites);

  const decideInvite = async (act: "accept" | "decline") => {
    const first = invites[0];
    if (!first) return;
    try {
      await api.decideMyTaskInvite(first.id, act);
      reload();
    } catch (e) {
      onError(e);
    }
  };
  const decideJoin = async (accept: boolean) => {
    const first = requests[0];
    if (!first) return;
    try {
      if (accept) {
        await api.acceptJoin(first.id);
        reload();
      } else {
        await api.declineJoin(first.id);
        reloadRequests();
      }
    } catch (e) {
      onError(e);
    }
  };

  return (
    <div class="banners">
      {inboxText !== null && (
        <div class="toast inbox-toast" role="status">
          <span>{inboxText}</span>
          <button type="button" aria-label="知道了" onClick={closeInbox}>
            ×
          </button>
        </div>
      )}
      {invites.length > 0 && (
        <div class="bar invite-bar">
          <span>
            「{invites[0]!.invitedBy}」邀请你参加「{invites[0]!.title}」{more(invites.length)}
          </span>
          <button type="button" onClick={() => void decideInvite("accept")}>
            参加
          </button>
          <button type="button" onClick={() => void decideInvite("decline")}>
            不参加
          </button>
        </div>
      )}
      {requests.length > 0 && (
        <div class="bar join-bar">
          <span>
            「{requests[0]!.requestedByName}」邀请你加入这个工作区{more(requests.length)}
          </span>
          <button type="button" onClick={() => void decideJoin(true)}>
            同意加入
          </button>
          <button type="button" onClick={() => void decideJoin(false)}>
            拒绝
          </button>
        </div>
      )}
    </div>
  );
}
