// "挂载任务库": folders of the server machine mounted into the workspace by
// path (nothing is copied or uploaded), each browsable under its row.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { MAX_LISTED_ENTRIES, childPath, crumbs, mountEntrySize } from "../lib/mounts";
import { CloseHead, Modal } from "./Modal";
import { errorText } from "../lib/errors";
import type { MountRecord } from "../lib/answers";
import type { DirEntry } from "../lib/answers";
import { isActingEnter } from "../lib/keys";

export function MountDialog({ onClose }: { onClose(): void }) {
  const [mounts, setMounts] = useState<MountRecord[]>([]);
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [message, setMessage] = useState<ComponentChildren | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = async () => {
    try {
      const list = await api.listMounts();
      if (alive.current) setMounts(Array.isArray(list) ? list : []);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  useEffect(() => {
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  const run = async (work: () => Promise<void>) => {
    setMessage(null);
    setError(null);
    setBusy(true);
    try {
      await work();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const pick = () =>
    run(async () => {
      const answer = await api.pickMountFolder();
      if (typeof answer?.path === "string") setPath(answer.path);
    });

  const mount = () =>
    run(async () => {
      const made = await api.addMount({ path: path.trim() });
      setPath("");
      setMessage("已挂上「" + made.label + "」，里面 " + made.fileCount + " 项");
      await load();
    });

  const unmount = (m: MountRecord) =>
    run(async () => {
      await api.removeMount(m.id);
      if (openId === m.id) setOpenId(null);
      setMessage(
        <>
          已摘下「{m.label}」—— <strong>你的文件一个都没动</strong>
        </>,
      );
      await load();
    });

  return (
    <Modal label="挂载任务库" class="mount-dialog" onClose={onClose}>
      <CloseHead title="挂载任务库" onClose={onClose} />
      <p class="dlg-hint">
        挂载的是<strong>这台机器（{location.hostname}）</strong>上的文件夹。 库里只记路径，
        <strong>文件不会被搬走、也不会被上传</strong>。可以挂多个。
      </p>
      <div class="dlg-row">
        <input
          class="dlg-field"
          value={path}
          placeholder="文件夹路径（可以点右边选）"
          aria-label="文件夹路径"
          spellcheck={false}
          onInput={(e) => setPath(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e) && !busy && path.trim() !== "") void mount();
          }}
        />
        <button type="button" disabled={busy} onClick={() => void pick()}>
          {busy ? "…" : "选文件夹"}
        </button>
        <button type="button" class="primary" disabled={busy || path.trim() === ""} onClick={() => void mount()}>
          挂载
        </button>
      </div>
      {message !== null && <p class="dlg-message">{message}</p>}
      {error !== null && <p class="dlg-error">{error}</p>}
      {mounts.length === 0 ? (
        <p class="dlg-empty">还没有挂载任何文件夹</p>
      ) : (
        <ul class="dlg-list mount-list">
          {mounts.map((m) => {
            const open = openId === m.id;
            return (
              <li key={m.id} class="mount-row" data-open={String(open)}>
                <div class="dlg-row">
                  <button
                    type="button"
                    class="mount-name"
                    title={open ? "收起" : "看看里面有什么"}
                    onClick={() => setOpenId(open ? null : m.id)}
                  >
                    <span class="caret" aria-hidden="true">
                      ▸
                    </span>
                    {m.label}
                  </button>
                  <span class="mount-path dlg-grow" title={m.path}>
                    {m.path}
                  </span>
                  <span class="mount-count">{m.fileCount} 项</span>
                  <button type="button" title="摘下（不动文件）" disabled={busy} onClick={() => void unmount(m)}>
                    摘下
                  </button>
                </div>
                {open && <MountBrowser mountId={m.id} />}
              </li>
            );
          })}
        </ul>
      )}
    </Modal>
  );
}

export function MountBrowser({ mountId }: { mountId: string }) {
  const [path, setPath] = useState("");
  const [entries, setEntries] = useState<DirEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);

  const open = async (target: string) => {
    const seq = ++latest.current;
    setLoading(true);
    setError(null);
    try {
      const answer = await api.mountEntries(mountId, target);
      if (seq !== latest.current) return;
      setPath(answer.path);
      setEntries(Array.isArray(answer.entries) ? answer.entries : []);
    } catch (e) {
      if (seq !== latest.current) return;
      setError("打不开：" + errorText(e));
      setEntries([]);
    } finally {
      if (seq === latest.current) setLoading(false);
    }
  };

  useEffect(() => {
    void open("");
    return () => {
      latest.current++;
    };
  }, [mountId]);

  const shown = entries.slice(0, MAX_LISTED_ENTRIES);
  return (
    <div class="mount-browser">
      <div class="crumbs">
        {loading ? (
          <span>读取中…</span>
        ) : (
          <>
            <button type="button" class="link" disabled={path === ""} onClick={() => void open("")}>
              根目录
            </button>
            {crumbs(path).map((c) => (
              <span key={c.path}>
                <span class="crumb-sep">›</span>
                <button type="button" class="link" onClick={() => void open(c.path)}>
                  {c.name}
                </button>
              </span>
            ))}
          </>
        )}
      </div>
      {error !== null && <p class="dlg-error">{error}</p>}
      {error === null && !loading && entries.length === 0 && <p class="dlg-empty">这个文件夹是空的</p>}
      <ul class="entries">
        {shown.map((entry) =>
          entry.dir ? (
            <li key={"d:" + entry.name}>
              <button type="button" class="entry-dir" onClick={() => void open(childPath(path, entry.name))}>
                {"📁 " + entry.name}
                <span aria-hidden="true">›</span>
              </button>
            </li>
          ) : (
            <li key={"f:" + entry.name} class="entry-file">
              <span class="dlg-grow">{entry.name}</span>
              <span class="entry-size">{mountEntrySize(entry.size)}</span>
            </li>
          ),
        )}
      </ul>
      {entries.length > MAX_LISTED_ENTRIES && (
        <p class="dlg-more">只显示前 300 项（共 {entries.length} 项）</p>
      )}
    </div>
  );
}
