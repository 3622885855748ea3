// The wide pane of a task's working material: its "说明" document, which
// saves a version a moment after typing stops (nobody's text is ever
// overwritten), and its files with every version.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { formatStampCn } from "../lib/dates";
import { isLocalHost } from "../lib/host";
import { apiDownload } from "../lib/request";
import type { Task } from "../lib/types";
import {
  Autosave,
  DOC_NAME,
  SAVE_STATE_TEXT,
  SHOWN_DOC_VERSIONS,
  downloadName,
  fileMeta,
  fileVersionMeta,
  taskLine,
  uploadMessage,
  versionNumber,
  type DocVersionRecord,
  type FileVersionRecord,
  type SaveState,
  type TaskFileRecord,
} from "../lib/workspace";
import "../styles/workspace.css";
import { errorText } from "../lib/errors";
import { windowDragHandlers } from "../frame/windowDrag";
import { onWindowClosing } from "../lib/bridge";

const zhTime = (instant: number) =>
  new Date(instant).toLocaleString("zh-CN", { hour12: false, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });

export interface TaskWorkspaceProps {
  task: Task;
  onClose(): void;
}

export function TaskWorkspace({ task, onClose }: TaskWorkspaceProps) {
  // The head lies where the title bar's free part would be: it moves the
  // desktop window the same way.
  const drag = windowDragHandlers();
  return (
    <section class="workspace" aria-label="工作区">
      <header class="ws-head" onMouseDown={drag.onMouseDown} onDblClick={drag.onDblClick}>
        <div class="ws-title">
          <h2>{task.title}</h2>
          <div class="ws-line">{taskLine(task, formatStampCn)}</div>
        </div>
        <button type="button" class="ws-close" onClick={onClose}>
          收起 <span aria-hidden="true">›</span>
        </button>
      </header>
      <FilesAndDocument key={task.id} task={task} />
    </section>
  );
}

// Keyed by the task: another task gets a fresh file state, as if reopened.
function FilesAndDocument({ task }: { task: Task }) {
  const [files, setFiles] = useState<TaskFileRecord[]>([]);
  const [openFile, setOpenFile] = useState<TaskFileRecord | null>(null);
  const [versions, setVersions] = useState<FileVersionRecord[]>([]);
  const [uploading, setUploading] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [dir, setDir] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const fail = (e: unknown) => alive.current && setError("出错了：" + errorText(e));
  const loadFiles = async () => {
    const list = await api.listFiles(task.id);
    const files = Array.isArray(list) ? list : [];
    if (alive.current) setFiles(files);
    return files;
  };
  useEffect(() => {
    loadFiles().catch(fail);
  }, []);

  const showVersions = async (file: TaskFileRecord) => {
    setOpenFile(file);
    setVersions([]);
    const list = await api.listVersions(file.id);
    if (alive.current) setVersions(Array.isArray(list) ? list : []);
  };

  const toggleFile = (file: TaskFileRecord) => {
    if (openFile?.id === file.id) {
      setOpenFile(null);
      setVersions([]);
      return;
    }
    showVersions(file).catch(fail);
  };

  const upload = async (file: File) => {
    setMessage(null);
    setError(null);
    setUploading(true);
    setProgress(0);
    try {
      const made = await api.uploadFileWithProgress(task.id, file.name, file, (sent, total) => {
        if (alive.current && total > 0) setProgress(Math.round((sent / total) * 100));
      });
      if (!alive.current) return;
      setMessage(uploadMessage(file.name, made !== null));
      const list = await loadFiles();
      const fileOfVersion = made ? list.find((f) => f.id === made.fileId) : undefined;
      if (fileOfVersion) await showVersions(fileOfVersion).catch(() => alive.current && setVersions([]));
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) {
        setUploading(false);
        setProgress(null);
      }
    }
  };

  const openDir = async () => {
    setError(null);
    try {
      const answer = await api.openTaskDir(task.id);
      if (alive.current) setDir(answer?.dir ?? null);
    } catch (e) {
      fail(e);
    }
  };

  const notes = (
    <>
      {message !== null && <p class="ws-message">{message}</p>}
      {error !== null && <p class="ws-error">{error}</p>}
    </>
  );

  return (
    <div class="ws-body">
      <div class="ws-main">
        <DocumentEditor task={task} />
        <section class="ws-files">
          <div class="ws-heading">
            <h3>文件</h3>
            <button type="button" disabled={uploading} onClick={() => chooser.current?.click()}>
              上传
            </button>
            {progress !== null && <span class="ws-progress">{progress}%</span>}
            <input
              ref={chooser}
              type="file"
              class="ws-chooser"
              aria-label="选择要上传的文件"
              onChange={(e) => {
                const input = e.currentTarget;
                const file = input.files?.[0];
                // Reset, so the same file can be chosen again.
                input.value = "";
                if (file) void upload(file);
              }}
            />
          </div>
          {notes}
          {files.length === 0 ? (
            <p class="ws-empty">还没有文件。上传一个，或者打开工作目录往里面放。</p>
          ) : (
            <ul class="ws-file-list">
              {files.map((f) => (
                <li key={f.id}>
                  <button
                    type="button"
                    class="ws-file"
                    data-open={String(openFile?.id === f.id)}
                    onClick={() => toggleFile(f)}
                  >
                    <span class="ws-file-name">{f.name}</span>
                    <span class="ws-file-meta">{fileMeta(f)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
      <aside class="ws-side">
        {isLocalHost() && (
          <div class="ws-dir">
            <button type="button" onClick={() => void openDir()}>
              打开工作目录
            </button>
            {dir !== null && (
              <div class="ws-dir-path" title={dir}>
                {dir}
              </div>
            )}
          </div>
        )}
        {notes}
        {files.length === 0 && <p class="ws-empty">还没有文件。</p>}
        {openFile && (
          <section class="ws-versions">
            <h3>版本历史</h3>
            {versions.length === 0 ? (
              <p class="ws-empty">读版本列表…</p>
            ) : (
              <ul>
                {versions.map((v, i) => {
                  const n = versionNumber(versions.length, i);
                  return (
                    <li key={v.id} class="ws-version">
                      <div class="dlg-grow">
                        <div>
                          v{n}
                          {i === 0 ? " · 最新" : ""}
                        </div>
                        <div class="ws-file-meta">{fileVersionMeta(v)}</div>
                      </div>
                      <button
                        type="button"
                        title="下载这一版"
                        aria-label="下载这一版"
                        onClick={() => void apiDownload(api.versionUrl(v.id), downloadName(openFile.name, n)).catch(() => {})}
                      >
                        ↓
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        )}
      </aside>
    </div>
  );
}

function DocumentEditor({ task }: { task: Task }) {
  const [docId, setDocId] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [versions, setVersions] = useState<DocVersionRecord[]>([]);
  const [state, setState] = useState<SaveState>("idle");
  const alive = useRef(true);

  const autosave = useMemo(
    () =>
      new Autosave({
        save: async (doc, body, parent, outlivesPage) => {
          const form = parent ? { text: body, parentVersionId: parent } : { text: body };
          return await api.saveDocVersion(doc, form, outlivesPage);
        },
        state: (s) => alive.current && setState(s),
        saved: (version) => {
          if (version && alive.current) setVersions((list) => [version, ...list]);
        },
      }),
    [],
  );
  // Typing of the last moment before the workspace goes is still saved.
  useEffect(
    () => () => {
      alive.current = false;
      void autosave.flush();
      autosave.closed();
    },
    [autosave],
  );

  // ... and so is the typing of the last moment before the page goes: the
  // tab closed or hidden, another page opened, the desktop window closing.
  useEffect(() => {
    const leave = () => void autosave.leave();
    const hidden = () => document.visibilityState === "hidden" && leave();
    window.addEventListener("pagehide", leave);
    document.addEventListener("visibilitychange", hidden);
    const stopClosing = onWindowClosing(() => autosave.leave());
    return () => {
      window.removeEventListener("pagehide", leave);
      document.removeEventListener("visibilitychange", hidden);
      stopClosing();
    };
  }, [autosave]);

  useEffect(() => {
    let current = true;
    const pending = autosave.flush();
    autosave.closed();
    setDocId(null);
    (async () => {
      await pending;
      const doc = await api.ensureDoc(task.id, DOC_NAME);
      const list = await api.listDocVersions(doc.id);
      const newest = Array.isArray(list) ? list[0] : undefined;
      const content = newest ? (await api.docVersionContent(newest.id)) : null;
      if (!current || !alive.current) return;
      const start = content ? (content.text ?? "") : (task.note ?? "");
      setDocId(doc.id);
      setVersions(Array.isArray(list) ? list : []);
      setText(start);
      autosave.opened(doc.id, start, newest?.id ?? null);
    })().catch(() => current && alive.current && setState("error"));
    return () => {
      current = false;
    };
  }, [task.id, task.note, autosave]);

  const restore = async (version: DocVersionRecord) => {
    try {
      const content = await api.docVersionContent(version.id);
      if (!alive.current || typeof content?.text !== "string") return;
      setText(content.text);
      autosave.restored(content.text, version.id);
    } catch {
      /* a version that cannot be loaded changes nothing */
    }
  };

  return (
    <section class="ws-doc">
      <div class="ws-heading">
        <h3>{DOC_NAME}</h3>
        <span class="ws-save-state" data-state={state}>
          {SAVE_STATE_TEXT[state]}
        </span>
      </div>
      <textarea
        class="ws-editor"
        spellcheck={false}
        aria-label={DOC_NAME}
        value={text}
        // While the document opens its loaded text would replace what is typed.
        readOnly={docId === null && state !== "error"}
        placeholder={docId === null ? "正在打开文档…" : "在这儿写点什么…（停下就存一版，谁也不会覆盖谁）"}
        onInput={(e) => {
          const value = e.currentTarget.value;
          setText(value);
          autosave.edited(value);
        }}
      />
      {versions.length > 0 && (
        <div class="ws-doc-versions">
          <div class="ws-doc-versions-head">
            版本 · {versions.length} 条{versions.length > 1 && <span> · 最新 v{versions[0]!.rev}</span>}
          </div>
          <ul>
            {versions.slice(0, SHOWN_DOC_VERSIONS).map((v) => (
              <li key={v.id} class="ws-doc-version">
                <span>v{v.rev}</span>
                <span class="ws-file-meta">{zhTime(v.createdAt)}</span>
                <button type="button" class="link" onClick={() => void restore(v)}>
                  回到这一版
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
