// The task's conversation: messages of people and agents, and one line to
// add to it. Loading and sending fail silently; the text stays to retry.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import type { SessionMessage } from "../lib/answers";
import { isActingEnter } from "../lib/keys";

export function SessionThread({ taskId }: { taskId: string }) {
  const [messages, setMessages] = useState<SessionMessage[]>([]);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const shownTask = useRef(taskId);
  shownTask.current = taskId;

  const load = async (scroll: boolean) => {
    const asked = taskId;
    try {
      const answer = await api.sessionList(asked);
      if (shownTask.current !== asked) return;
      setMessages(Array.isArray(answer?.messages) ? answer!.messages! : []);
      if (scroll)
        requestAnimationFrame(() => {
          if (list.current) list.current.scrollTop = list.current.scrollHeight;
        });
    } catch {
      /* the thread stays as it was */
    }
  };

  useEffect(() => {
    setMessages([]);
    void load(false);
  }, [taskId]);

  const send = async () => {
    const body = text.trim();
    if (body === "" || sending) return;
    setSending(true);
    try {
      await api.sessionAppend(taskId, body);
      setText("");
      await load(true);
    } catch {
      /* kept in the field */
    } finally {
      setSending(false);
    }
  };

  return (
    <div class="panel-field session-thread">
      <div class="panel-label">会话</div>
      {messages.length > 0 && (
        <div class="session-list" ref={list}>
          {messages.map((m) => (
            <div class="session-message" key={m.id}>
              <span class="session-author">{m.authorName ?? ""}</span>
              {m.authorKind === "agent" && <span class="panel-tag">agent</span>}
              <div class="session-body">{m.body ?? ""}</div>
            </div>
          ))}
        </div>
      )}
      <div class="session-compose">
        <input
          placeholder="说一句…"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e)) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" disabled={text.trim() === "" || sending} onClick={() => void send()}>
          发送
        </button>
      </div>
    </div>
  );
}
