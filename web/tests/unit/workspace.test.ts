import { test, mock } from "node:test";
import assert from "node:assert/strict";
import * as w from "../../src/lib/workspace";

interface Sent {
  docId: string;
  text: string;
  parent: string | null;
}

function harness(answer: (sent: Sent, n: number) => w.DocVersionRecord | null | Error = (_, n) => ({
  id: "v" + n,
  rev: n,
  createdAt: n,
})) {
  const sent: Sent[] = [];
  const leaving: string[] = [];
  const states: w.SaveState[] = [];
  const saved: (w.DocVersionRecord | null)[] = [];
  const autosave = new w.Autosave({
    save: async (docId, text, parent, outlivesPage) => {
      const s = { docId, text, parent };
      sent.push(s);
      if (outlivesPage) leaving.push(text);
      const a = answer(s, sent.length);
      if (a instanceof Error) throw a;
      return a;
    },
    state: (s) => states.push(s),
    saved: (v) => saved.push(v),
  });
  return { autosave, sent, leaving, states, saved, last: () => states[states.length - 1] };
}

const settle = () => new Promise<void>((r) => setImmediate(r));

test("a burst of typing sends one save 800 ms after the last key", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness();
  h.autosave.opened("doc", "", null);
  for (const text of ["a", "ab", "abc", "abcd"]) {
    h.autosave.edited(text);
    t.mock.timers.tick(500);
  }
  assert.equal(h.sent.length, 0);
  assert.equal(h.last(), "saving");
  t.mock.timers.tick(300);
  await settle();
  assert.deepEqual(h.sent, [{ docId: "doc", text: "abcd", parent: null }]);
  assert.equal(h.last(), "saved");
});

test("each save names the version the text descends from", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness();
  h.autosave.opened("doc", "old", "v0");
  h.autosave.edited("new");
  t.mock.timers.tick(800);
  await settle();
  h.autosave.edited("newer");
  t.mock.timers.tick(800);
  await settle();
  assert.deepEqual(
    h.sent.map((s) => s.parent),
    ["v0", "v1"],
  );
});

test("text equal to what was saved sends nothing", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness();
  h.autosave.opened("doc", "note", null);
  h.autosave.edited("note!");
  h.autosave.edited("note");
  t.mock.timers.tick(2_000);
  await settle();
  assert.equal(h.sent.length, 0);
  assert.equal(h.last(), "idle");
});

test("an unchanged answer keeps the parent and still reads saved", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness((_, n) => (n === 1 ? null : { id: "v9", rev: 9, createdAt: 9 }));
  h.autosave.opened("doc", "a", "v1");
  h.autosave.edited("b");
  t.mock.timers.tick(800);
  await settle();
  assert.deepEqual(h.saved, [null]);
  assert.equal(h.last(), "saved");
  h.autosave.edited("c");
  t.mock.timers.tick(800);
  await settle();
  assert.equal(h.sent[1]!.parent, "v1");
});

test("a failed save shows the error and the text goes again after the next change", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness((_, n) => (n === 1 ? new Error("down") : { id: "v2", rev: 2, createdAt: 2 }));
  h.autosave.opened("doc", "", null);
  h.autosave.edited("draft");
  t.mock.timers.tick(800);
  await settle();
  assert.equal(h.last(), "error");
  h.autosave.edited("draft.");
  t.mock.timers.tick(800);
  await settle();
  assert.deepEqual(
    h.sent.map((s) => s.text),
    ["draft", "draft."],
  );
  assert.equal(h.last(), "saved");
});

test("a restored version becomes the parent of the next save", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness();
  h.autosave.opened("doc", "third", "v3");
  h.autosave.restored("first", "v1");
  t.mock.timers.tick(800);
  await settle();
  assert.deepEqual(h.sent, [{ docId: "doc", text: "first", parent: "v1" }]);
});

test("nothing is saved while no document is open, and flushing keeps the last keys", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness();
  h.autosave.edited("lost");
  t.mock.timers.tick(800);
  h.autosave.opened("doc", "", null);
  h.autosave.edited("typed just before closing");
  const flushed = h.autosave.flush();
  h.autosave.closed();
  await flushed;
  t.mock.timers.tick(800);
  await settle();
  assert.deepEqual(h.sent, [{ docId: "doc", text: "typed just before closing", parent: null }]);
});

test("the page going away sends the change waiting for its pause at once, to outlive the page, and once", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const h = harness();
  h.autosave.opened("doc", "a", "v0");
  h.autosave.edited("ab");
  const left = h.autosave.leave();
  assert.deepEqual(h.sent, [{ docId: "doc", text: "ab", parent: "v0" }], "sent without waiting for the pause");
  assert.deepEqual(h.leaving, ["ab"]);
  await left;
  assert.equal(h.last(), "saved");
  t.mock.timers.tick(2_000);
  await h.autosave.leave();
  await settle();
  assert.equal(h.sent.length, 1, "nothing more: the text is saved");
});

test("the page going away while a save is unanswered sends that text again, to outlive the page", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const answers: ((v: w.DocVersionRecord | null) => void)[] = [];
  const sent: { text: string; parent: string | null; outlivesPage: boolean }[] = [];
  const autosave = new w.Autosave({
    save: (_doc, text, parent, outlivesPage) => {
      sent.push({ text, parent, outlivesPage });
      return new Promise((resolve) => answers.push(resolve));
    },
    state: () => {},
    saved: () => {},
  });
  autosave.opened("doc", "", "v0");
  autosave.edited("typed");
  t.mock.timers.tick(800);
  await settle();
  // A closing page cuts off the ordinary request on its way; the server
  // makes no second version of a text equal to its latest.
  const left = autosave.leave();
  assert.deepEqual(sent, [
    { text: "typed", parent: "v0", outlivesPage: false },
    { text: "typed", parent: "v0", outlivesPage: true },
  ]);
  answers[1]!(null);
  answers[0]!({ id: "v1", rev: 1, createdAt: 1 });
  await left;
  await autosave.leave();
  assert.equal(sent.length, 2, "answered: nothing is left to send");
});

test("file lines and download names", () => {
  assert.equal(w.fileMeta({ id: "f", name: "a.txt", versionCount: 0 }), "空");
  const stamped = w.fileMeta({ id: "f", name: "a.txt", versionCount: 3, latestSize: 512, latestAt: new Date(2026, 2, 5, 9, 7).getTime() });
  assert.equal(stamped, "v3 · 512 B · 3-05 09:07");
  assert.equal(w.downloadName("a.txt", w.versionNumber(3, 2)), "a.txt-v1");
  assert.equal(w.downloadName("", 2), "文件-v2");
  assert.equal(w.uploadMessage("a.txt", true), "已上传「a.txt」，生成新版本");
  assert.equal(w.uploadMessage("a.txt", false), "「a.txt」内容没变，没有生成新版本");
  assert.equal(
    w.taskLine({ status: "doing", origin: "agent", startAt: 5 }, () => "3 月 5 日 09:07"),
    "进行中 · 来源 agent · 3 月 5 日 09:07",
  );
  assert.equal(w.taskLine({ status: "todo", origin: "me", startAt: null }, () => "x"), "待开始 · 来源 我");
  assert.equal(w.taskLine({ status: "review", origin: "contact", startAt: null }, () => "x"), "待我处理 · 来源 同事");
});
