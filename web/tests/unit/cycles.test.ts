import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installFetch, installStorages, jsonAnswer, type MemoryStorage, type SeenRequest } from "../support/fake_browser";
import { inboxPass, reminderPass, syncPass, type SyncMemory } from "../../src/app/cycles";
import { apiRequest, writeCount } from "../../src/lib/request";
import type { NotifyPrefs } from "../../src/lib/storage";

let local: MemoryStorage;
let seen: SeenRequest[];
let answers: Record<string, unknown>;
beforeEach(() => {
  ({ local } = installStorages());
  answers = {};
  seen = installFetch((req) => jsonAnswer(200, answers[req.url.split("?")[0]!] ?? {}));
});

const paths = () => seen.map((r) => r.method + " " + r.url.split("?")[0]);

test("a sync pass pushes only after local writes and reloads only on changes", async () => {
  answers["/api/sync/status"] = { groupId: "g1" };
  answers["/api/sync/pull"] = { inserted: 0, updated: 0, deleted: 0 };
  const memory: SyncMemory = { pushedAt: writeCount() };
  let reloads = 0;
  await syncPass(memory, () => reloads++);
  assert.deepEqual(paths(), ["GET /api/sync/status", "POST /api/sync/pull"]);
  assert.equal(reloads, 0, "a pull that changed nothing does not reload");

  await apiRequest("/tasks/t1", { method: "PATCH", body: "{}" });
  seen.length = 0;
  answers["/api/sync/pull"] = { inserted: 0, updated: 2, deleted: 0 };
  await syncPass(memory, () => reloads++);
  await syncPass(memory, () => reloads++);
  assert.deepEqual(paths(), [
    "GET /api/sync/status",
    "POST /api/sync/push",
    "POST /api/sync/pull",
    "GET /api/sync/status",
    "POST /api/sync/pull",
  ]);
  assert.equal(reloads, 2);

  seen.length = 0;
  answers["/api/sync/status"] = { groupId: null };
  await syncPass(memory, () => reloads++);
  assert.deepEqual(paths(), ["GET /api/sync/status"], "outside a group the pass ends at once");
});

test("an inbox pass shows the oldest event first and moves the cursor", async () => {
  local.setItem("tamrisk.inboxCursor", "1000");
  answers["/api/inbox/events"] = {
    events: [
      { kind: "joinDecided", email: "c@x", status: "accepted" },
      { kind: "taskDecided", email: "b@x", title: "周会", status: "declined" },
      { kind: "taskDecided", email: "a@x", title: "周会", status: "accepted" },
    ],
    now: 5000,
  };
  const shown: string[] = [];
  await inboxPass((text) => shown.push(text));
  assert.deepEqual(shown, ["a@x 答应了参加「周会」", "b@x 婉拒了「周会」", "c@x 同意加入你的工作区"]);
  assert.equal(seen[0]!.url, "/api/inbox/events?since=1000");
  assert.equal(local.getItem("tamrisk.inboxCursor"), "5000");
  answers["/api/inbox/events"] = { events: [], now: 10 };
  await inboxPass(() => {});
  assert.equal(local.getItem("tamrisk.inboxCursor"), "5000", "an older server time leaves the cursor");
});

test("reminders beyond six an hour wait for a later pass", async () => {
  const prefs: NotifyPrefs = { eventOn: true, eventLead: 5, meetingOn: true, meetingLead: 5 };
  const now = new Date(2026, 2, 9, 10, 0).getTime();
  const tasks = [
    { id: "a", title: "甲", startAt: now + 60_000 },
    { id: "b", title: "乙", startAt: now + 120_000 },
  ];
  local.setItem("tamrisk.notifyHour", JSON.stringify([now - 10, now - 20, now - 30, now - 40, now - 50]));
  await reminderPass(tasks, prefs, now);
  const sent = JSON.parse(local.getItem("tamrisk.notifySent")!);
  assert.deepEqual(Object.keys(sent), [`a@${now + 60_000 - 300_000}`]);
  assert.equal(JSON.parse(local.getItem("tamrisk.notifyHour")!).length, 6);
  await reminderPass(tasks, prefs, now);
  assert.equal(Object.keys(JSON.parse(local.getItem("tamrisk.notifySent")!)).length, 1, "the hour is full");
});
