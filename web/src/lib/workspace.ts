// The task workspace's document autosave and the texts of its file lists.
//
// Autosave: every change of the editor's text restarts one timer; only when
// it fires is the text sent, so a burst of typing makes one save. A save is
// never overwritten on the server: each one adds a version whose parent is
// the version the text descends from. Saves run one after another, so a
// later save names the version the earlier one made as its parent.
import { formatSize, formatStamp } from "./dates";
import { STATUSES, sourceLabel } from "./task_panel";
import type { Task } from "./types";

export const AUTOSAVE_DELAY_MS = 800;
export const DOC_NAME = "说明";
export const SHOWN_DOC_VERSIONS = 8;

export type SaveState = "idle" | "saving" | "saved" | "error";

export const SAVE_STATE_TEXT: Record<SaveState, string> = {
  idle: "",
  saving: "保存中…",
  saved: "已保存",
  error: "⚠️ 没存上",
};

export interface DocVersionRecord {
  id: string;
  rev: number;
  createdAt: number;
}

export interface AutosaveHooks {
  // `outlivesPage`: the page is going away, and the request must reach the
  // server all the same.
  save(docId: string, text: string, parentVersionId: string | null, outlivesPage: boolean): Promise<DocVersionRecord | null>;
  state(state: SaveState): void;
  saved(version: DocVersionRecord | null): void;
}

export class Autosave {
  private docId: string | null = null;
  private savedText = "";
  private parent: string | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private pendingText = "";
  private settled: SaveState = "idle";
  private chain: Promise<void> = Promise.resolve();
  // Saves are numbered as sent; only the answer of the latest one answered
  // so far speaks for the editor's text. `unanswered` is the text of the
  // last save sent while its answer is awaited (or it failed).
  private sentCount = 0;
  private answeredUpTo = 0;
  private unanswered: string | null = null;
  // Bumped when the document is closed or reopened: answers of saves sent
  // before that no longer change what the editor shows.
  private generation = 0;

  constructor(
    private readonly hooks: AutosaveHooks,
    private readonly delay = AUTOSAVE_DELAY_MS,
  ) {}

  // The document is open with this text as saved, descending from `parent`.
  opened(docId: string, text: string, parent: string | null): void {
    this.cancel();
    this.generation++;
    this.docId = docId;
    this.savedText = text;
    this.parent = parent;
    this.unanswered = null;
    this.settle("idle");
  }

  // No document: nothing is saved until the next opened(). A change still
  // waiting for its timer is dropped; call flush() first to keep it.
  closed(): void {
    this.cancel();
    this.generation++;
    this.docId = null;
  }

  // Sends a change still waiting for its timer at once; resolves when every
  // save sent so far has ended.
  flush(): Promise<void> {
    if (this.timer !== undefined) {
      this.cancel();
      this.send(this.pendingText);
    }
    return this.chain;
  }

  // The page is going away (closed, hidden, left for another): the change
  // waiting for its timer, else the text of a save still unanswered, is sent
  // at once, marked to outlive the page, and not behind the saves on their
  // way, which a closing page cuts off. The server makes no second version
  // of a text equal to its latest, so sending an answered one again costs
  // nothing. Resolves when every save sent so far has ended.
  leave(): Promise<void> {
    const text = this.timer !== undefined ? this.pendingText : this.unanswered;
    this.cancel();
    if (text === null || this.docId === null) return this.chain;
    this.send(text, true);
    return this.chain;
  }

  edited(text: string): void {
    if (this.docId === null) return;
    this.cancel();
    if (text === this.savedText) {
      this.hooks.state(this.settled);
      return;
    }
    this.hooks.state("saving");
    this.pendingText = text;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.send(text);
    }, this.delay);
  }

  // A restored version's text: it descends from that version from now on.
  restored(text: string, versionId: string): void {
    if (this.docId === null) return;
    this.parent = versionId;
    this.edited(text);
  }

  private send(text: string, outlivesPage = false): void {
    const generation = this.generation;
    const docId = this.docId!;
    const parentAtSend = this.parent;
    const number = ++this.sentCount;
    this.unanswered = text;
    const run = async () => {
      // A save queued behind others reads the parent the earlier ones left.
      const parent = generation === this.generation ? this.parent : parentAtSend;
      try {
        const version = await this.hooks.save(docId, text, parent, outlivesPage);
        if (generation !== this.generation) return;
        if (number > this.answeredUpTo) {
          this.answeredUpTo = number;
          this.savedText = text;
          if (version) this.parent = version.id;
          if (number === this.sentCount) this.unanswered = null;
        }
        this.hooks.saved(version);
        if (this.timer === undefined) this.settle("saved");
        else this.settled = "saved";
      } catch {
        if (generation === this.generation) this.settle("error");
      }
    };
    if (!outlivesPage) {
      this.chain = this.chain.then(run);
      return;
    }
    const now = run();
    this.chain = Promise.all([this.chain, now]).then(() => {});
  }

  private settle(state: SaveState): void {
    this.settled = state;
    this.hooks.state(state);
  }

  private cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}

export interface TaskFileRecord {
  id: string;
  name: string;
  versionCount: number;
  latestSize?: number | null;
  latestAt?: number | null;
}

export interface FileVersionRecord {
  id: string;
  fileId: string;
  size: number;
  createdAt: number;
  note?: string | null;
}

export function fileMeta(file: TaskFileRecord): string {
  let text = file.versionCount > 0 ? "v" + file.versionCount : "空";
  if (typeof file.latestSize === "number") text += " · " + formatSize(file.latestSize);
  if (typeof file.latestAt === "number") text += " · " + formatStamp(file.latestAt);
  return text;
}

export function fileVersionMeta(version: FileVersionRecord): string {
  let text = formatSize(version.size) + " · " + formatStamp(version.createdAt);
  if (version.note) text += " · " + version.note;
  return text;
}

// Versions are listed newest first and numbered from the count down.
export function versionNumber(count: number, index: number): number {
  return count - index;
}

export function downloadName(fileName: string, number: number): string {
  return (fileName || "文件") + "-v" + number;
}

export function uploadMessage(name: string, madeVersion: boolean): string {
  return madeVersion ? "已上传「" + name + "」，生成新版本" : "「" + name + "」内容没变，没有生成新版本";
}

export interface TaskHead {
  status?: string;
  origin?: string;
  startAt?: number | null;
}

// The head line under the title, in the panel's words: status and source.
export function taskLine(task: TaskHead, formatStart: (instant: number) => string): string {
  const status = STATUSES.find((s) => s.value === (task.status ?? "todo"))?.label ?? "";
  let text = status + " · 来源 " + sourceLabel(task.origin as Task["origin"]);
  if (typeof task.startAt === "number") text += " · " + formatStart(task.startAt);
  return text;
}
