// Who takes part: a chip per member, a picker to add more, and the
// in-application invitations with their answers and replies.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import {
  NOBODY_TO_INVITE,
  inviteFailureNote,
  inviteStatusLabel,
  inviteTargets,
  inviteeLabel,
  participantChips,
  pickerMatches,
  toggleParticipant,
  type TaskInvite,
} from "../lib/task_panel";
import type { Member, Task } from "../lib/types";
import { errorText } from "../lib/errors";
import { isActingEnter } from "../lib/keys";

export interface ParticipantsProps {
  task: Task;
  members: Member[];
  myName: string;
  invites: TaskInvite[];
  reloadInvites(): Promise<void>;
  onParticipants(list: string[]): Promise<boolean>;
}


function MemberMark({ m }: { m: Member }) {
  return (
    <>
      <span class="member-dot" style={{ background: m.color }} />
      <span class="chip-name">{m.displayName}</span>
      {m.deleted && <span class="panel-tag">已删</span>}
      {m.kind === "agent" && <span class="panel-tag">agent</span>}
    </>
  );
}

export function Participants({ task, members, myName, invites, reloadInvites, onParticipants }: ParticipantsProps) {
  // While a list chosen here is on its way it stands for the task's, so
  // that a choice made meanwhile adds to it instead of to the list before
  // both; the first load after the last of them shows the task's again.
  const loaded = task.participants ?? [];
  const loadedKey = loaded.join("\n");
  const [chosen, setChosen] = useState<string[] | null>(null);
  const onTheWay = useRef(0);
  useEffect(() => {
    if (onTheWay.current === 0) setChosen(null);
  }, [loadedKey]);
  const participants = chosen ?? loaded;
  const choose = (list: string[]) => {
    onTheWay.current++;
    setChosen(list);
    void onParticipants(list).then((taken) => {
      onTheWay.current--;
      if (!taken) setChosen((c) => (c === list ? null : c));
    });
  };
  const [filter, setFilter] = useState("");
  const [picked, setPicked] = useState<string[]>([]);
  const [note, setNote] = useState("");
  const [sending, setSending] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const matches = pickerMatches(members, filter, participants, picked);

  const add = (m: Member) => {
    choose(toggleParticipant(participants, m.id));
    setPicked((p) => [...p, m.id]);
    setFilter("");
  };

  const sendInvites = async () => {
    const targets = inviteTargets(participants, members, myName, invites);
    if (targets.length === 0) return setNote(NOBODY_TO_INVITE);
    setSending(true);
    try {
      for (const m of targets) await api.inviteToTaskInternal(task.id, m.id);
      if (!alive.current) return;
      setNote("已发出 " + targets.length + " 条邀请");
      setPicked([]);
      await reloadInvites();
    } catch (e) {
      if (alive.current) setNote(inviteFailureNote(errorText(e)));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  const revoke = async (invite: TaskInvite) => {
    try {
      await api.cancelTaskInvite(task.id, invite.id);
      await reloadInvites();
    } catch (e) {
      if (alive.current) setNote(errorText(e));
    }
  };

  const chips = participantChips(members, participants);
  const withReplies = invites.some((i) => (i.replies ?? []).length > 0);
  return (
    <div class="panel-field participants">
      <div class="panel-label">参与者</div>
      {members.length === 0 ? (
        <div class="panel-dim">工作区里还没有 tamrisker</div>
      ) : (
        <div class="panel-chips">
          {chips.map((m) => {
            const on = participants.includes(m.id);
            return (
              <button
                key={m.id}
                type="button"
                class="panel-chip member-chip"
                aria-pressed={on}
                title={on ? "移出" : "加入"}
                onClick={() => choose(toggleParticipant(participants, m.id))}
              >
                <MemberMark m={m} />
              </button>
            );
          })}
        </div>
      )}
      <div class="participant-picker">
        <input
          placeholder="添加参与者"
          value={filter}
          onInput={(e) => setFilter(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e) && matches[0]) {
              e.preventDefault();
              add(matches[0]);
            }
          }}
        />
        {filter.trim() !== "" && (
          <div class="panel-menu picker-menu" role="listbox">
            {matches.length === 0 ? (
              <div class="panel-dim">没有匹配</div>
            ) : (
              matches.map((m) => (
                <button key={m.id} type="button" role="option" class="panel-menu-row" onClick={() => add(m)}>
                  <MemberMark m={m} />
                </button>
              ))
            )}
          </div>
        )}
      </div>
      <div class="invite-block">
        <button
          type="button"
          class="invite-send"
          disabled={sending || participants.length === 0}
          onClick={() => void sendInvites()}
        >
          {sending ? "发送中…" : "发送邀请"}
        </button>
        {note !== "" && <span class="invite-note">{note}</span>}
      </div>
      {invites.length > 0 && (
        <ul class="invite-list">
          {invites.map((i) => (
            <li key={i.id} class="invite-row" data-status={i.status ?? ""}>
              <span class="invite-name">{inviteeLabel(i)}</span>
              <span class="panel-tag">{inviteStatusLabel(i.status)}</span>
              {i.status === "pending" && (
                <button type="button" class="invite-revoke" title="撤回" aria-label="撤回" onClick={() => void revoke(i)}>
                  ×
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {withReplies && (
        <ul class="invite-replies">
          {invites.flatMap((i) =>
            (i.replies ?? []).slice(0, 2).map((r) => (
              <li key={i.id + "/" + r.id}>
                <span class="panel-dim">{r.fromEmail ?? ""}</span> {r.body ? r.body : "（空）"}
              </li>
            )),
          )}
        </ul>
      )}
    </div>
  );
}
