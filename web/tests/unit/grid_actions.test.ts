import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installFetch, installStorages, jsonAnswer, type SeenRequest } from "../support/fake_browser";
import * as actions from "../../src/grid/actions";
import { EventClipboard } from "../../src/grid/clipboard";
import type { Task } from "../../src/lib/types";
import type { OccurrenceScope, TaskAction } from "../../src/lib/app_state";
import { duplicateTask } from "../../src/lib/task_copies";

let seen: SeenRequest[];
beforeEach(() => {
  installStorages();
  seen = installFetch((req) =>
    req.url.endsWith("/detach") ? jsonAnswer(200, { id: "copy-1", title: "x" }) : jsonAnswer(200, { id: "new" }),
  );
  EventClipboard.write(null);
});

const calls = () => seen.map((r) => [r.method, r.url, r.body === undefined ? undefined : JSON.parse(String(r.body))]);
const START = Date.UTC(2026, 2, 9, 1);
const HOUR = 3_600_000;
const DAY = 86_400_000;
// A daily series from START for an hour; its third occurrence starts two days later.
const series: Task = { id: "series", title: "站会", startAt: START, endAt: START + HOUR, recurringRule: "daily:1" };
const third = `series@${START + 2 * DAY}`;

test("an action on one occurrence detaches it and acts on the copy; on the series it acts on the series", async () => {
  const cases: [string, TaskAction, OccurrenceScope, unknown[][]][] = [
    ["open one", { kind: "open" }, "one", [["POST", "/api/tasks/series/detach", { startAt: START + 2 * DAY }]]],
    ["open the series", { kind: "open" }, "series", []],
    [
      "move one",
      { kind: "times", startAt: START + 2 * DAY + HOUR, endAt: START + 2 * DAY + 2 * HOUR },
      "one",
      [
        ["POST", "/api/tasks/series/detach", { startAt: START + 2 * DAY }],
        ["PATCH", "/api/tasks/copy-1", { startAt: START + 2 * DAY + HOUR, endAt: START + 2 * DAY + 2 * HOUR }],
      ],
    ],
    [
      "move the series by the occurrence's shift",
      { kind: "times", startAt: START + 2 * DAY + HOUR, endAt: START + 2 * DAY + 2 * HOUR },
      "series",
      [["PATCH", "/api/tasks/series", { startAt: START + HOUR, endAt: START + 2 * HOUR }]],
    ],
    [
      "resize the series to the occurrence's new length",
      { kind: "times", endAt: START + 2 * DAY + 3 * HOUR },
      "series",
      [["PATCH", "/api/tasks/series", { endAt: START + 3 * HOUR }]],
    ],
    ["colour the series", { kind: "color", color: "#ED201D" }, "series", [["PATCH", "/api/tasks/series", { color: "#ED201D" }]]],
    [
      "delete one",
      { kind: "delete" },
      "one",
      [
        ["POST", "/api/tasks/series/detach", { startAt: START + 2 * DAY }],
        ["DELETE", "/api/tasks/copy-1", undefined],
      ],
    ],
    ["delete the series", { kind: "delete" }, "series", [["DELETE", "/api/tasks/series", undefined]]],
  ];
  for (const [name, action, scope, want] of cases) {
    seen.length = 0;
    const opened = await actions.runOnOccurrence(series, third, action, scope);
    assert.deepEqual(calls(), want, name);
    if (action.kind === "open") assert.equal(opened, scope === "one" ? "copy-1" : "series", name);
  }
});

test("cutting puts the task shown in the clipboard before it is deleted", async () => {
  const shown: Task = { ...series, id: third, startAt: START + 2 * DAY, endAt: START + 2 * DAY + HOUR };
  await actions.runOnOccurrence(series, third, { kind: "cut", task: shown }, "one");
  assert.deepEqual(EventClipboard.read(), shown);
  await actions.runAction("plain", { kind: "cut", task: { id: "plain", title: "p" } });
  assert.deepEqual(calls().map((c) => [c[0], c[1]]), [
    ["POST", "/api/tasks/series/detach"],
    ["DELETE", "/api/tasks/copy-1"],
    ["DELETE", "/api/tasks/plain"],
  ]);
});

test("duplicate and paste copy the fields, leave out missing ones and keep the length", async () => {
  const task: Task = { id: "t1", title: "复盘", note: null, startAt: START, endAt: null, allDay: false, kind: "task", color: "#5ECC89" };
  assert.equal(await duplicateTask(task), true);
  assert.equal(await duplicateTask({ id: "t2", title: "无时间" }), false);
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
