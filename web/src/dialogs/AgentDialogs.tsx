// Bringing people and agents in: the add-collaborator dialog, the agent
// invitation dialog (its one-time code is shown once and never logged) and
// the notice that an agent has redeemed a code.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { agentInstruction, joinedThreshold, takeJoined, type InviteCodeRecord } from "../lib/agents";
import { copyText } from "../lib/clipboard";
import { getAgentJoinedAck, setAgentJoinedAck } from "../lib/storage";
import { CloseHead, Modal } from "./Modal";
import { errorText } from "../lib/errors";
import { isActingEnter, useFocusOnShow } from "../lib/keys";

export const AGENT_CODE_LABEL = "我的 agent";
export const COPIED_MS = 1_600;
export const POLL_MS = 4_000;

// `onAdded` is told of each address the server took, so the caller reloads
// the members.
export function AddTamriskerDialog({ onClose, onAdded }: { onClose(): void; onAdded(): void }) {
  const [email, setEmail] = useState("");
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<{ note?: string; code?: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useFocusOnShow(field);

  const send = async () => {
    setError(null);
    setSending(true);
    try {
      const answer = await api.addTamrisker(email.trim());
      setEmail("");
      setResult(answer ?? {});
      onAdded();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <Modal label="添加 tamrisker" class="add-tamrisker-dialog" onClose={onClose}>
      <CloseHead title="添加 tamrisker" onClose={onClose} />
      <div class="dlg-row">
        <input
          ref={field}
          class="dlg-field"
          type="email"
          value={email}
          placeholder="对方的邮箱"
          aria-label="对方的邮箱"
          spellcheck={false}
          onInput={(e) => setEmail(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e) && !sending && email.trim() !== "") void send();
          }}
        />
        <button type="button" class="primary" disabled={sending || email.trim() === ""} onClick={() => void send()}>
          {sending ? "处理中…" : "添加"}
        </button>
      </div>
      {result !== null && (
        <div class="dlg-result">
          {result.note && <p>{result.note}</p>}
          {result.code && (
            <div class="dlg-row">
              <code class="dlg-code">{result.code}</code>
              <button type="button" onClick={() => void copyText(result.code!)}>
                复制邀请码
              </button>
            </div>
          )}
        </div>
      )}
      {error !== null && <p class="dlg-error">{error}</p>}
    </Modal>
  );
}

export function AgentInviteDialog({ onClose }: { onClose(): void }) {
  const [code, setCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    let open = true;
    api
      .createAgentCode(AGENT_CODE_LABEL)
      .then((a) => open && setCode(a?.code ?? null))
      .catch((e) => open && setError(errorText(e)));
    return () => {
      open = false;
      clearTimeout(timer.current);
    };
  }, []);

  const copy = async () => {
    if (!code) return;
    setError(null);
    if (await copyText(agentInstruction(code, location.origin))) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } else {
      setError("浏览器不让我写剪贴板；手动选上面那段文字复制");
    }
  };

  return (
    <Modal label="邀请我的 agent" class="agent-invite-dialog" onClose={onClose}>
      <CloseHead title="邀请我的 agent" onClose={onClose} />
      {code === null && error === null && <p class="dlg-empty">正在生成…</p>}
      {code !== null && (
        <>
          <div
            class="agent-code"
            role="button"
            tabIndex={0}
            title="点击复制"
            onClick={() => void copy()}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                void copy();
              }
            }}
          >
            <span class="agent-code-value">{code}</span>
            <span class="agent-code-state">{copied ? "已复制" : ""}</span>
          </div>
          <div class="dlg-row">
            <span class="dlg-grow">发给你的 agent</span>
            <button type="button" class="primary" onClick={() => void copy()}>
              {copied ? "已复制 ✓" : "复制"}
            </button>
          </div>
        </>
      )}
      {error !== null && <p class="dlg-error">{error}</p>}
    </Modal>
  );
}

// Runs only while the owner is signed in (the root mounts it then).
export function AgentJoinedNotice({ onJoined }: { onJoined(label: string): void }) {
  const [label, setLabel] = useState<string | null>(null);
  const joined = useRef(onJoined);
  joined.current = onJoined;

  useEffect(() => {
    let threshold = joinedThreshold(Date.now(), getAgentJoinedAck());
    let running = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pass = async () => {
      try {
        const answer = await api.agentInviteCodes();
        if (!running) return;
        const found = takeJoined(Array.isArray(answer?.codes) ? answer!.codes : [], threshold);
        if (found) {
          threshold = found.threshold;
          setLabel(found.label);
          joined.current(found.label);
        }
      } catch {
        /* the next pass tries again */
      }
      if (running) timer = setTimeout(() => void pass(), POLL_MS);
    };
    void pass();
    return () => {
      running = false;
      clearTimeout(timer);
    };
  }, []);

  if (label === null) return null;
  return (
    <div class="agent-joined" role="status">
      <span class="agent-joined-mark" aria-hidden="true">
        ✓
      </span>
      <div class="dlg-grow">
        <div>
          您的 agent：<strong>{label}</strong> 已接入系统
        </div>
        <div class="agent-joined-next">下一步：告诉它「帮我排明天的日程」。</div>
      </div>
      <button
        type="button"
        onClick={() => {
          setAgentJoinedAck(Date.now());
          setLabel(null);
        }}
      >
        知道了
      </button>
    </div>
  );
}
