// "日历账号": outside iCalendar feeds the workspace subscribes to, synced
// and removed from here. One action runs at a time.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { formatStamp } from "../lib/dates";
import { maskQueryValues } from "../lib/share";
import { BackHead, Marked, Modal } from "./Modal";
import { errorText } from "../lib/errors";
import { feedExample } from "../lib/share";
import type { CalendarSource, SyncAnswer } from "../lib/answers";
import { isActingEnter } from "../lib/keys";


// `onChanged` reloads the calendar behind the dialog once a subscription,
// a sync or a removal has changed the events it shows.
export function CalendarSourcesDialog({ onClose, onChanged }: { onClose(): void; onChanged(): void }) {
  const [sources, setSources] = useState<CalendarSource[]>([]);
  const [url, setUrl] = useState("");
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<CalendarSource | null>(null);
  const alive = useRef(true);

  const load = async () => {
    try {
      const list = await api.listSources();
      if (alive.current) setSources(list);
    } catch (e) {
      if (alive.current) setError("出错了：" + errorText(e));
    }
  };

  useEffect(() => {
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  const run = async (work: () => Promise<void>, clearMessage: boolean) => {
    setError(null);
    if (clearMessage) setMessage(null);
    setBusy(true);
    try {
      await work();
    } catch (e) {
      if (alive.current) setError("出错了：" + errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const subscribe = () =>
    run(async () => {
      const trimmedName = name.trim();
      const added = await api.addSource(trimmedName ? { url: url.trim(), name: trimmedName } : { url: url.trim() });
      const synced = await api.syncSource(added.id);
      setMessage("已订阅，本次拉回 " + (synced.inserted ?? 0) + " 条活动");
      onChanged();
      setUrl("");
      setName("");
      await load();
    }, true);

  const sync = (source: CalendarSource) =>
    run(async () => {
      const s = await api.syncSource(source.id);
      setMessage(
        "同步完成：新增 " + (s.inserted ?? 0) + "、更新 " + (s.updated ?? 0) + "、移除 " + (s.removed ?? 0) +
          "（共看到 " + (s.seen ?? 0) + " 条）",
      );
      onChanged();
      await load();
    }, true);

  const remove = (source: CalendarSource) =>
    run(async () => {
      const answer = await api.deleteSource(source.id);
      setMessage(
        "已取消订阅「" + source.name + "」，同时删掉了从它拉进来的 " + (answer?.removedTasks ?? 0) + " 条活动",
      );
      setConfirming(null);
      onChanged();
      await load();
    }, false);

  return (
    <Modal label="日历账号" class="sources-dialog" onClose={onClose} escape>
      <BackHead title="日历账号" onClose={onClose} />
      <div class="dlg-row">
        <input
          class="dlg-field"
          value={url}
          placeholder="粘贴 ICS 地址（https://… 或 http://…）"
          aria-label="ICS 地址"
          spellcheck={false}
          onInput={(e) => setUrl(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e) && !busy && url.trim() !== "") void subscribe();
          }}
        />
      </div>
      <div class="dlg-row">
        <input
          class="dlg-field"
          value={name}
          placeholder="备注名（可空）"
          aria-label="备注名"
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button type="button" class="primary" disabled={busy || url.trim() === ""} onClick={() => void subscribe()}>
          订阅
        </button>
      </div>
      <p class="dlg-hint">
        <Marked text="飞书 / 钉钉 / Google 日历里都有「**私有 ICS 地址**」或「iCal 订阅地址」，贴进来即可。 也可以贴另一台机器上的 Tamrisk：" />
        <code>{feedExample(location.origin)}</code>
      </p>
      {message !== null && <p class="dlg-message">{message}</p>}
      {error !== null && <p class="dlg-error">{error}</p>}
      {sources.length === 0 ? (
        <p class="dlg-empty">还没有订阅任何日历。</p>
      ) : (
        <ul class="dlg-list source-list">
          {sources.map((s) => (
            <li key={s.id} class="source-row">
              <span class="dot" style={{ background: s.color ?? "var(--accent)" }} />
              <div class="dlg-grow">
                <div class="source-name">{s.name}</div>
                <div class="source-url" title="地址里的密钥已遮住">
                  {maskQueryValues(s.url)}
                </div>
                <div class="source-sync">
                  上次同步：{typeof s.lastSyncAt === "number" ? formatStamp(s.lastSyncAt) : "从没同步过"}
                  {s.lastError ? "　⚠️ " + s.lastError : ""}
                </div>
                {confirming?.id === s.id && (
                  <div class="dlg-confirm">
                    <span>
                      取消订阅「{s.name}」？<strong>从它拉进来的活动也会一起删掉</strong>，且不可撤销。
                    </span>
                    <button type="button" onClick={() => setConfirming(null)}>
                      算了
                    </button>
                    <button type="button" class="danger" disabled={busy} onClick={() => void remove(s)}>
                      取消订阅并删除
                    </button>
                  </div>
                )}
              </div>
              <button type="button" disabled={busy} onClick={() => void sync(s)}>
                同步
              </button>
              <button
                type="button"
                class="icon-button"
                title="取消订阅"
                aria-label="取消订阅"
                disabled={busy}
                onClick={() => {
                  setError(null);
                  setConfirming(s);
                }}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
