import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installFetch, installStorages, jsonAnswer, type SeenRequest } from "../support/fake_browser";
import * as actions from "../../src/grid/actions";
import { EventClipboard } from "../../src/grid/clipboard";
import type { Task } from "../../src/lib/types";

let seen: SeenRequest[];
let confirmAnswer = true;
let asked: string[] = [];
beforeEach(() => {
  installStorages();
  asked = [];
  seen = installFetch((req) =>
    req.url.endsWith("/detach") ? jsonAnswer(200, { id: "copy-1", title: "x" }) : jsonAnswer(200, { id: "new" }),
  );
  Object.defineProperty(globalThis, "window", {
    value: { confirm: (text: string) => (asked.push(text), confirmAnswer) },
    configurable: true,
  });
  EventClipboard.write(null);
});

const calls = () => seen.map((r) => [r.method, r.url, r.body === undefined ? undefined : JSON.parse(String(r.body))]);
const START = Date.UTC(2026, 2, 9, 1);

test("moving a plain task patches it; an occurrence is detached first and its copy patched", async () => {
  await actions.patchTimes("t1", { startAt: 1, endAt: 2 });
  await actions.patchTimes(`series@${START}`, { endAt: 5 });
  assert.deepEqual(calls(), [
    ["PATCH", "/api/tasks/t1", { startAt: 1, endAt: 2 }],
    ["POST", "/api/tasks/series/detach", { startAt: START }],
    ["PATCH", "/api/tasks/copy-1", { endAt: 5 }],
  ]);
});

test("colour and delete of an occurrence act on the series only after a yes", async () => {
  confirmAnswer = false;
  await actions.setColor(`series@${START}`, "#ED201D");
  assert.equal(await actions.deleteTask(`series@${START}`), false);
  await actions.cutTask({ id: `series@${START}`, title: "x", startAt: START, endAt: START + 1 });
  assert.deepEqual(calls(), [], "declined: nothing sent, nothing cut");
  assert.equal(EventClipboard.read(), null);
  assert.equal(asked.length, 3);

  confirmAnswer = true;
  await actions.setColor(`series@${START}`, "#ED201D");
  await actions.deleteTask(`series@${START}`);
  await actions.deleteTask("plain");
  assert.deepEqual(calls(), [
    ["PATCH", "/api/tasks/series", { color: "#ED201D" }],
    ["DELETE", "/api/tasks/series", undefined],
    ["DELETE", "/api/tasks/plain", undefined],
  ]);
  assert.equal(asked.length, 5, "a plain id is never asked about");
});

test("duplicate and paste copy the fields, leave out missing ones and keep the length", async () => {
  const task: Task = { id: "t1", title: "复盘", note: null, startAt: START, endAt: null, allDay: false, kind: "task", color: "#5ECC89" };
  assert.equal(await actions.duplicateTask(task), true);
  assert.equal(await actions.duplicateTask({ id: "t2", title: "无时间" }), false);
  assert.equal(await actions.pasteAt(START), false, "empty clipboard pastes nothing");
  actions.copyTask({ ...task, endAt: START + 5_400_000 });
  assert.equal(await actions.pasteAt(START + 86_400_000), true);
  EventClipboard.write({ id: "t3", title: "无结束", startAt: START });
  assert.equal(await actions.pasteAt(START), false, "a task without an end pastes nothing");
  assert.deepEqual(calls(), [
    [
      "POST",
      "/api/tasks",
      { title: "复盘", startAt: START, endAt: START + 1_800_000, allDay: false, kind: "task", color: "#5ECC89", origin: "me" },
    ],
    [
      "POST",
      "/api/tasks",
      { title: "复盘", allDay: false, kind: "task", color: "#5ECC89", origin: "me", startAt: START + 86_400_000, endAt: START + 86_400_000 + 5_400_000 },
    ],
  ]);
});

test("the clipboard tells its subscribers of every write", () => {
  const told: (string | null)[] = [];
  const stop = EventClipboard.subscribe((t) => told.push(t?.id ?? null));
  EventClipboard.write({ id: "a", title: "a" });
  EventClipboard.write(null);
  stop();
  EventClipboard.write({ id: "b", title: "b" });
  assert.deepEqual(told, ["a", null]);
});
