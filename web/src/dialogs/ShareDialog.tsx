// "导出 / 订阅日历": the long-lived subscription address, the one-off .ics
// download and 30-day read-only links.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { copyText } from "../lib/clipboard";
import { apiDownload } from "../lib/request";
import {
  READ_ONLY_DAYS,
  SUBSCRIPTION_DAYS,
  isLoopbackHost,
  reusableSubscription,
  shareLinkAddress,
  subscriptionAddress,
  type ShareRecord,
} from "../lib/share";
import { BackHead, Marked, Modal } from "./Modal";
import { errorText } from "../lib/errors";

export const COPIED_MS = 1_600;
// Shown as it is, asterisks included.
const SUBSCRIPTION_HINT =
  "把这个网址填进**手机自带的日历 App**（或 Google 日历 / 飞书）的「订阅日历」里， 它会定时来拉 —— **你这边一改，那边自动更新，不用装 Tamrisk。**";

export function ShareDialog({ onClose }: { onClose(): void }) {
  const origin = location.origin;
  const [shares, setShares] = useState<ShareRecord[]>([]);
  const [making, setMaking] = useState(false);
  const [copied, setCopied] = useState(false);
  const [subscriptionNote, setSubscriptionNote] = useState<string | null>(null);
  const [linkNote, setLinkNote] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  const alive = useRef(true);

  const load = () =>
    api
      .shareList()
      .then((a) => {
        const list = a?.shares;
        if (alive.current) setShares(Array.isArray(list) ? list : []);
      })
      .catch(() => {});

  useEffect(() => {
    void load();
    return () => {
      alive.current = false;
      clearTimeout(copiedTimer.current);
    };
  }, []);

  const subscription = reusableSubscription(shares);
  const address = subscription ? subscriptionAddress(origin, subscription.token) : "";

  const markCopied = () => {
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const subscribe = async () => {
    setSubscriptionNote(null);
    if (address) {
      if (await copyText(address)) markCopied();
      return;
    }
    setMaking(true);
    try {
      const made = await api.shareCreate({ scope: "all", days: SUBSCRIPTION_DAYS });
      if (await copyText(subscriptionAddress(origin, made.token))) markCopied();
      await load();
      setSubscriptionNote("订阅地址已生成");
    } catch (e) {
      setSubscriptionNote(errorText(e));
    } finally {
      setMaking(false);
    }
  };

  const download = async () => {
    setSubscriptionNote(null);
    try {
      await apiDownload("/api/export.ics", "tamrisk.ics");
    } catch (e) {
      setSubscriptionNote(errorText(e));
    }
  };

  const readOnlyLink = async () => {
    setLinkNote(null);
    try {
      const made = await api.shareCreate({ scope: "all", days: READ_ONLY_DAYS });
      await copyText(origin + made.webPath);
      setLinkNote("已复制链接 · 30 天后失效");
      await load();
    } catch (e) {
      setLinkNote(errorText(e));
    }
  };

  const revoke = async (id: string) => {
    setLinkNote(null);
    try {
      await api.shareRevoke(id);
      await load();
    } catch (e) {
      setLinkNote(errorText(e));
    }
  };

  const buttonText = copied ? "已复制" : address ? "复制" : "生成";
  return (
    <Modal label="导出 / 订阅日历" class="share-dialog" onClose={onClose} escape>
      <BackHead title="导出 / 订阅日历" onClose={onClose} />
      <p class="dlg-hint">
        <Marked text={SUBSCRIPTION_HINT} />
      </p>
      <div class="dlg-row">
        <input
          class="dlg-field"
          readOnly
          value={address}
          placeholder={making ? "生成中…" : "还没有订阅地址"}
          aria-label="订阅地址"
          onFocus={(e) => e.currentTarget.select()}
        />
        <button type="button" class="primary" disabled={making} onClick={() => void subscribe()}>
          {buttonText}
        </button>
      </div>
      {isLoopbackHost(location.host) && (
        <p class="dlg-warning">
          <strong>这个网址只在你本机有效。</strong>
          <br />
          <Marked text="127.0.0.1 在同事的电脑上指的是**他自己的机器** —— 他拿这个网址订阅会一直拉不到， 而且**不会报错**，就是空白的。要分享的话，把 127.0.0.1 换成你在这台机器上的 **局域网 IP**（在 PowerShell 里跑 " />
          <code>ipconfig</code>
          ，看「IPv4 地址」， 通常长这样 <code>192.168.x.x</code>），端口不变。
        </p>
      )}
      <hr />
      <div class="dlg-row">
        <span>只想导出一份、不需要自动更新的话，直接下载文件：</span>
        <button type="button" onClick={() => void download()}>
          下载 .ics 文件
        </button>
      </div>
      {subscriptionNote !== null && <p class="dlg-message share-note">{subscriptionNote}</p>}
      <h3>只读链接</h3>
      <div class="dlg-row">
        <button type="button" onClick={() => void readOnlyLink()}>
          生成只读链接
        </button>
        {linkNote !== null && <span class="dlg-message link-note">{linkNote}</span>}
      </div>
      <ul class="dlg-list share-list">
        {shares
          .filter((s) => s.alive)
          .map((s) => (
            <li key={s.id}>
              <span class="dlg-grow">{s.taskTitle || "整本日历"}</span>
              <button type="button" onClick={() => void copyText(shareLinkAddress(origin, s.token))}>
                复制链接
              </button>
              <button type="button" onClick={() => void copyText(subscriptionAddress(origin, s.token))}>
                复制 ICS
              </button>
              <button type="button" onClick={() => void revoke(s.id)}>
                撤回
              </button>
            </li>
          ))}
      </ul>
    </Modal>
  );
}
