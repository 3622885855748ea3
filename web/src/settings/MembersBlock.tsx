// "tamrisker": the people and agents of the workspace. Every change goes to
// the server and the root reloads the member list; nothing is kept here.
import { useState } from "preact/hooks";
import { api } from "../lib/client";
import { MEMBER_PALETTE, memberImpactText, renamedMember } from "../lib/settings";
import type { Member } from "../lib/types";
import { ErrorLine, Pieces } from "./common";
import { errorText } from "../lib/errors";
import { isActingEnter } from "../lib/keys";

interface PendingDelete {
  member: Member;
  assignedTasks: number;
  attendingTasks: number;
}

const count = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);

function MemberName({ member, onRename }: { member: Member; onRename(name: string): void }) {
  const [text, setText] = useState(member.displayName);
  return (
    <input
      class="member-name"
      aria-label="名字"
      value={text}
      onInput={(e) => setText(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (isActingEnter(e)) e.currentTarget.blur();
        if (e.key === "Escape") {
          // The old name goes back before the field is left, so leaving
          // sees no change and sends nothing.
          e.stopPropagation();
          setText(member.displayName);
          e.currentTarget.value = member.displayName;
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        const name = renamedMember(member.displayName, e.currentTarget.value);
        if (name === null) setText(member.displayName);
        else onRename(name);
      }}
    />
  );
}

export function MembersBlock({ members, reloadMembers }: { members: Member[]; reloadMembers(): void }) {
  const live = members.filter((m) => !m.deleted);
  const [palette, setPalette] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);

  const act = async (work: () => Promise<unknown>) => {
    try {
      await work();
      setError(null);
      reloadMembers();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  const askDelete = async (member: Member) => {
    try {
      const impact = await api.memberImpact(member.id);
      setPending({ member, assignedTasks: count(impact?.assignedTasks), attendingTasks: count(impact?.attendingTasks) });
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const add = async (kind: "human" | "agent") => {
    const displayName = name.trim();
    if (displayName === "") return;
    if (await act(() => api.addMember({ displayName, kind }))) setName("");
  };

  return (
    <div class="settings-block members-block">
      <h3>tamrisker</h3>
      <p class="settings-note">这一栏里的人与 agent，就是日历里活动的负责人和参与者。</p>
      <ul class="settings-list member-rows">
        {live.map((m) => (
          <li key={m.id} class="member-row" data-member-id={m.id} data-name={m.displayName}>
            <button
              type="button"
              class="member-color"
              title="改颜色"
              style={{ background: m.color }}
              onClick={() => setPalette(palette === m.id ? null : m.id)}
            />
            <MemberName key={m.displayName} member={m} onRename={(displayName) => void act(() => api.updateMember(m.id, { displayName }))} />
            {m.kind === "agent" && <span class="member-tag">agent</span>}
            <button
              type="button"
              class="member-delete"
              title="删掉这个 tamrisker"
              disabled={live.length <= 1}
              onClick={() => void askDelete(m)}
            >
              ×
            </button>
            {palette === m.id && (
              <div class="member-palette">
                {MEMBER_PALETTE.map((color) => (
                  <button
                    key={color}
                    type="button"
                    title={color}
                    class="swatch"
                    data-current={String(color.toLowerCase() === m.color.toLowerCase())}
                    style={{ background: color }}
                    onClick={() => {
                      setPalette(null);
                      void act(() => api.updateMember(m.id, { color }));
                    }}
                  />
                ))}
              </div>
            )}
          </li>
        ))}
      </ul>
      {pending !== null && (
        <div class="settings-confirm" role="alertdialog" aria-label="删掉 tamrisker">
          <p>
            删掉「{pending.member.displayName}」？
            <Pieces pieces={memberImpactText(pending.assignedTasks, pending.attendingTasks)} />
          </p>
          <button type="button" onClick={() => setPending(null)}>
            算了
          </button>
          <button
            type="button"
            class="danger"
            onClick={() => {
              const id = pending.member.id;
              setPending(null);
              void act(() => api.deleteMember(id));
            }}
          >
            删掉
          </button>
        </div>
      )}
      <div class="settings-row member-add">
        <input
          aria-label="新 tamrisker 的名字"
          placeholder="新 tamrisker 的名字"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e)) void add("human");
          }}
        />
        <button type="button" disabled={name.trim() === ""} onClick={() => void add("human")}>
          加人
        </button>
        <button type="button" disabled={name.trim() === ""} onClick={() => void add("agent")}>
          加 agent
        </button>
      </div>
      <p class="settings-note">
        agent 会带一个标签 —— 这个产品的一条差异化就是<b>能看见 agent 在干什么</b>。
      </p>
      <ErrorLine error={error} />
    </div>
  );
}
