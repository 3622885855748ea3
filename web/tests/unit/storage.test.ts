import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installStorages, type MemoryStorage } from "../support/fake_browser";
import * as s from "../../src/lib/storage";

let local: MemoryStorage;
let session: MemoryStorage;
beforeEach(() => ({ local, session } = installStorages()));

test("the token lives in the tab's session storage only", () => {
  local.setItem("tamrisk.token", "stale");
  assert.equal(s.getToken(), null);
  assert.equal(local.getItem("tamrisk.token"), null, "a copy in local storage is removed, not used");
  s.setToken("abc");
  assert.equal(session.getItem("tamrisk.token"), "abc");
  assert.equal(s.getToken(), "abc");
  local.setItem("tamrisk.token", "x");
  s.setToken(null);
  assert.equal(session.getItem("tamrisk.token"), null);
  assert.equal(local.getItem("tamrisk.token"), null);
});

test("stored settings are normalised on reading", () => {
  const cases: [string, string | null, () => unknown, unknown][] = [
    ["tamrisk.theme", "dark", s.getTheme, "dark"],
    ["tamrisk.theme", "blue", s.getTheme, "auto"],
    ["tamrisk.hiddenMembers", '["a",1,null,"b"]', s.getHiddenMembers, ["a", "b"]],
    ["tamrisk.hiddenMembers", '{"a":1}', s.getHiddenMembers, []],
    ["tamrisk.hiddenMembers", "not json", s.getHiddenMembers, []],
    [
      "tamrisk.calViewPrefs",
      null,
      s.getCalViewPrefs,
      { weekNumbers: true, showWeekends: true, weekStart: 0, hourHeight: 48 },
    ],
    [
      "tamrisk.calViewPrefs",
      '{"weekNumbers":0,"showWeekends":false,"weekStart":"1","hourHeight":60}',
      s.getCalViewPrefs,
      { weekNumbers: true, showWeekends: false, weekStart: 0, hourHeight: 60 },
    ],
    [
      "tamrisk.calViewPrefs",
      '{"weekStart":1,"hourHeight":50}',
      s.getCalViewPrefs,
      { weekNumbers: true, showWeekends: true, weekStart: 1, hourHeight: 48 },
    ],
    [
      "tamrisk.notifyPrefs",
      '{"eventOn":false,"eventLead":60,"meetingOn":"no","meetingLead":60}',
      s.getNotifyPrefs,
      { eventOn: false, eventLead: 60, meetingOn: true, meetingLead: 5 },
    ],
    ["tamrisk.meetingWindowHours", "2.5", s.getMeetingWindowHours, 2.5],
    ["tamrisk.meetingWindowHours", "0", s.getMeetingWindowHours, 4],
    ["tamrisk.meetingWindowHours", "Infinity", s.getMeetingWindowHours, 4],
    ["tamrisk.weatherCities", "[]", () => s.getWeatherCities().map((c) => c.name), ["北京", "上海", "广州"]],
    ["tamrisk.weatherCities", '[{"name":"杭州","lng":120.1,"lat":30.2}]', () => s.getWeatherCities().length, 1],
    ["tamrisk.agentJoinedAck", "oops", s.getAgentJoinedAck, 0],
  ];
  for (const [key, stored, read, want] of cases) {
    local.clear();
    if (stored !== null) local.setItem(key, stored);
    assert.deepEqual(read(), want, `${key} = ${stored}`);
  }
});

test("sent reminders and the hour list are pruned by age", () => {
  const now = 1_800_000_000_000;
  local.setItem("tamrisk.notifySent", JSON.stringify({ old: now - 259_200_000, fresh: now - 1000, bad: "x" }));
  assert.deepEqual(s.getNotifySent(now), { fresh: now - 1000 });
  local.setItem("tamrisk.notifyHour", JSON.stringify([now - 3_600_000, now - 10, "x"]));
  assert.deepEqual(s.getNotifyHour(now), [now - 10]);
});

test("a missing inbox cursor becomes now and is stored", () => {
  assert.equal(s.getInboxCursor(42), 42);
  assert.equal(local.getItem("tamrisk.inboxCursor"), "42");
  local.setItem("tamrisk.inboxCursor", "0");
  assert.equal(s.getInboxCursor(7), 7);
  s.setInboxCursor(99);
  assert.equal(s.getInboxCursor(7), 99);
});

test("failed writes are ignored, except the avatar's", () => {
  local.failWrites = true;
  s.setTheme("dark");
  s.setEmail(" a@b.c ");
  assert.equal(s.getTheme(), "auto");
  assert.throws(() => s.setAvatar("data:image/png;base64,AA"), /^Error: 头像没存上（本地存储写不进去）：QuotaExceededError$/);
  local.failWrites = false;
  s.setEmail("  a@b.c ");
  assert.equal(s.getEmail(), "a@b.c");
});
