import { test } from "node:test";
import assert from "node:assert/strict";
import { shortcutFor, type KeyInput } from "../../src/lib/shortcuts";
import { buildCommands, type CommandActions } from "../../src/lib/commands";
import { filterCommands, firstEnabled, moveActive, sections } from "../../src/lib/palette";

const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

test("shortcuts outside and inside editable fields", () => {
  const cases: [KeyInput, boolean, string | null][] = [
    [key("k"), false, "previous"],
    [key("k"), true, null],
    [key("K"), false, "previous"],
    [key("k", { ctrlKey: true }), true, "palette"],
    [key("k", { metaKey: true }), false, "palette"],
    [key("K", { ctrlKey: true, shiftKey: true }), false, null],
    [key("?"), false, "shortcuts"],
    [key("?"), true, null],
    [key("?", { ctrlKey: true }), false, null],
    [key("t", { altKey: true }), true, "today"],
    [key("t", { altKey: true, ctrlKey: true }), false, null],
    [key(",", { ctrlKey: true }), true, "settings"],
    [key("L", { ctrlKey: true, shiftKey: true }), true, "toggle-theme"],
    [key("\\"), false, "toggle-panel"],
    [key("\\", { ctrlKey: true }), false, "toggle-sidebar"],
    [key("\\"), true, null],
    [key("f", { ctrlKey: true }), false, "search"],
    [key("c"), false, "create"],
    [key("C"), false, "create"],
    [key("c", { ctrlKey: true }), false, null],
    [key("c", { altKey: true }), false, null],
    [key("j"), false, "next"],
    [key("1"), false, "day"],
    [key("D"), false, "day"],
    [key("0"), false, "week"],
    [key("w"), false, "week"],
    [key("m"), false, "month"],
    [key("."), false, "goto"],
    [key("x"), false, null],
  ];
  for (const [k, editable, want] of cases) assert.equal(shortcutFor(k, editable), want, JSON.stringify([k, editable]));
});

const noop = () => {};
const actions = (selectedCount: number): CommandActions =>
  new Proxy({ selectedCount, span: 7, sidebarOpen: true, panelOpen: false } as unknown as CommandActions, {
    get: (target, prop) => (prop in target ? (target as never)[prop] : noop),
  });

test("the command list: selection group only with a selection", () => {
  const none = buildCommands(actions(0));
  assert.deepEqual(
    none.map((c) => c.id),
    ["theme", "prefs", "shortcuts", "feedback", "acct-add", "acct-manage", "new", "goto", "today", "align-today",
     "nextwk", "prevwk", "search", "day", "week", "month", "days", "select-all", "invite-tamrisker", "sidebar", "panel"],
  );
  const some = buildCommands(actions(2));
  assert.equal(some[0]!.group, "活动（已选 2 条）");
  assert.deepEqual(some.slice(4, 15).map((c) => c.id), Array.from({ length: 11 }, (_, i) => "act-color-" + i));
  assert.equal(some.find((c) => c.id === "act-color-8")!.label, "更改颜色：蓝紫");
  assert.equal(some.find((c) => c.id === "days")!.label, "显示天数…（当前 7 天）");
  assert.equal(some.find((c) => c.id === "panel")!.label, "显示内容面板");
  assert.equal(some.find((c) => c.id === "sidebar")!.label, "隐藏侧边栏");
});

test("palette filtering, sections and the active row", () => {
  const none = buildCommands(actions(0));
  const nav = filterCommands(none, " 导航 ");
  assert.deepEqual(nav.map((c) => c.id), ["goto", "today", "align-today", "nextwk", "prevwk", "search"]);
  assert.deepEqual(filterCommands(none, "ics"), []);
  assert.deepEqual(filterCommands(buildCommands(actions(1)), "ICS").map((c) => c.id), ["act-ics"]);
  // "应用" heads two sections: theme at the top, sidebar and panel at the end.
  const groups = sections(none).map((s) => s.group);
  assert.equal(groups.filter((g) => g === "应用").length, 2);
  const some = buildCommands(actions(1));
  const gcal = some.findIndex((c) => c.id === "act-gcal");
  assert.equal(moveActive(some, gcal - 1, 1), gcal + 2, "disabled rows are skipped");
  assert.equal(moveActive(some, some.length - 1, 1), some.length - 1, "stays at the end");
  assert.equal(moveActive(some, 0, -1), 0);
  assert.equal(firstEnabled([{ id: "x", group: "", label: "", disabled: true, run: noop }, ...none]), 1);
});
