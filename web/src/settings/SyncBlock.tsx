// "同步": joins this installation to a sync group or syncs it by hand. The
// page's own sync cycle runs beside it and knows nothing of this block.
import type { SyncStatus } from "../lib/answers";
import { useEffect, useState } from "preact/hooks";
import { api } from "../lib/client";
import { lastSyncText, syncOutcome, type PullCounts } from "../lib/settings";
import { copyText } from "../lib/clipboard";
import { errorText } from "../lib/errors";
import { sendPageEvent } from "../lib/page_events";


export function SyncBlock() {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [code, setCode] = useState<string | null>(null);
  const [joinCode, setJoinCode] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // A status that cannot be read leaves the last one in place.
  const loadStatus = () =>
    api
      .syncStatus()
      .then((s) => s && setStatus(s))
      .catch(() => {});
  useEffect(() => {
    void loadStatus();
  }, []);

  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    try {
      setMessage(await work());
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const invite = () =>
    run(async () => {
      const answer = await api.syncInvite();
      const made = answer?.code ?? "";
      setCode(made);
      // The code stays shown below when the page may not copy.
      return (await copyText(made)) ? "已复制 · 发给朋友" : "没能复制，请手动复制下面的码";
    });

  const join = () =>
    run(async () => {
      await api.syncJoin(joinCode.trim());
      await loadStatus();
      setJoinCode("");
      return "已加入";
    });

  const syncNow = () =>
    run(async () => {
      await api.syncPush();
      const pull = await api.syncPull();
      await loadStatus();
      const outcome = syncOutcome(pull);
      if (outcome.reload) sendPageEvent("tamrisk:reload");
      return outcome.text;
    });

  const inGroup = typeof status?.groupId === "string" && status.groupId !== "";
  return (
    <div class="settings-block sync-block">
      <h3>同步</h3>
      {inGroup ? (
        <div class="settings-row">
          <span class="sync-last">{lastSyncText(status?.lastSyncAt, Date.now())}</span>
          <button type="button" disabled={busy} onClick={() => void syncNow()}>
            同步一下
          </button>
        </div>
      ) : (
        <>
          <div class="settings-row">
            <button type="button" disabled={busy} onClick={() => void invite()}>
              邀请朋友同步
            </button>
          </div>
          {code !== null && <code class="settings-secret sync-code">{code}</code>}
          <div class="settings-row">
            <input
              class="sync-join-code"
              aria-label="同步码"
              placeholder="或粘对方的同步码"
              value={joinCode}
              onInput={(e) => setJoinCode(e.currentTarget.value)}
            />
            <button type="button" disabled={busy} onClick={() => void join()}>
              加入
            </button>
          </div>
        </>
      )}
      {message !== null && (
        <p class="settings-message sync-message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
