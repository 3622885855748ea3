// The task panel in chromium against the real program: each edit sends one
// partial update, invitations and the thread reach their routes, the repeat
// presets and the custom dialog write rules the server keeps, and the
// weather panel reads the server's weather route over the fake outside
// services. The map script is an outside script, so the picker is seen failing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {
  closeAll,
  FakeOutside,
  launchBrowser,
  needsRoutes,
  newContext,
  openTask,
  recordWrites,
  screenshotFolder,
  startProgramWithOutside,
} from "./harness.mjs";

const ROUTES = [
  ["GET", "/api/auth/me"],
  ["POST", "/api/auth/bootstrap"],
  ["PATCH", "/api/tasks/x"],
  ["GET", "/api/tasks/x/invites"],
  ["GET", "/api/tasks/x/session"],
  ["GET", "/api/geo/weather?lng=1&lat=1"],
];

const START = new Date("2026-03-11T10:00:00+08:00").getTime();
let fake;
let program;
let browser;
let token;
let taskId;
const memberIds = {};

before(async () => {
  fake = await new FakeOutside().start();
  program = await startProgramWithOutside(fake);
  browser = await launchBrowser();
  const owner = await program.api("POST", "/api/auth/bootstrap", {
    email: "owner@example.com",
    displayName: "林主人",
    password: "correct-horse",
  });
  token = owner.json?.token;
  if (!token) return;
  // A second account whose member can be invited inside the application.
  const code = (await program.api("POST", "/api/invites", {}, token)).json?.code;
  await program.api("POST", "/api/auth/accept", {
    code,
    email: "zhou@example.com",
    displayName: "小周",
    password: "guest-horse",
  });
  for (const [name, kind] of [["小周", "human"], ["林主人", "human"], ["助手", "agent"]]) {
    const made = await program.api("POST", "/api/members", { displayName: name, kind, color: "#4986e8" }, token);
    memberIds[name] = made.json?.id;
  }
  const task = await program.api(
    "POST",
    "/api/tasks",
    { title: "周会", startAt: START, endAt: START + 5_400_000, allDay: false, origin: "me" },
    token,
  );
  taskId = task.json?.id;
});

after(async () => {
  await closeAll(browser, program);
  await fake?.stop();
});

const storedTask = async () => {
  const list = await program.api("GET", `/api/tasks?from=${START - 86_400_000}&to=${START + 86_400_000}`, undefined, token);
  return list.json.find((t) => t.id === taskId);
};

const patchTask = (body) => program.api("PATCH", "/api/tasks/" + taskId, body, token);

// `prepare` runs on the new page before it loads, `beforeOpen` on the loaded
// page just before the task `id` is opened.
async function openPanel(t, { theme = "light", viewport, prepare, beforeOpen, id = taskId } = {}) {
  if (!(await needsRoutes(t, program, ROUTES))) return null;
  const context = await newContext(browser, program, viewport ? { viewport } : {});
  await context.addInitScript(
    ([tok, th]) => {
      sessionStorage.setItem("tamrisk.token", tok);
      localStorage.setItem("tamrisk.theme", th);
    },
    [token, theme],
  );
  const page = await context.newPage();
  await prepare?.(page);
  await page.goto(program.origin + "/?d=2026-03-11");
  await beforeOpen?.(page);
  await openTask(page, id);
  const panel = page.locator(".task-panel");
  await panel.waitFor();
  t.after(() => context.close());
  return { page, panel, writes: recordWrites(page) };
}

// Clicks and waits for the one write the click sends.
async function sending(page, method, action) {
  const answered = page.waitForResponse((r) => r.request().method() === method && r.url().includes("/api/"));
  await action();
  const res = await answered;
  assert.ok(res.ok(), method + " " + res.url() + " answered " + res.status());
}

test("title edits: Enter sends once, Escape and a blank title send nothing", async (t) => {
  await patchTask({ title: "周会", status: "todo" });
  // Each update carries the version it was made on, the next one the
  // version the previous one produced.
  const v = (await storedTask()).version;
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const title = panel.locator(".panel-title-input");
  assert.equal(await title.inputValue(), "周会");
  assert.equal(await panel.locator(".panel-duration").textContent(), "1 小时 30 分钟");
  assert.equal(await panel.locator(".panel-date").textContent(), "3 月 11 日 周三");

  await title.fill("周会（改）");
  await sending(page, "PATCH", () => title.press("Enter"));
  await page.getByText("周会（改）", { exact: true }).first().waitFor();

  await title.click();
  await title.pressSequentially("草稿");
  await title.press("Escape");
  assert.equal(await title.inputValue(), "周会（改）");
  await title.fill("");
  await panel.locator(".panel-heading").click();
  assert.equal(await title.inputValue(), "周会（改）", "a blank title comes back");
  await title.click();
  await title.press("Enter");

  // The status chip's write comes next: nothing was sent in between.
  const doing = panel.getByRole("button", { name: "进行中" });
  await sending(page, "PATCH", () => doing.click());
  assert.deepEqual(writes, [
    { method: "PATCH", path: "/api/tasks/" + taskId, body: { title: "周会（改）", baseVersion: v } },
    { method: "PATCH", path: "/api/tasks/" + taskId, body: { status: "doing", baseVersion: v + 1 } },
  ]);
  assert.equal(await doing.getAttribute("aria-pressed"), "true");
  const stored = await storedTask();
  assert.equal(stored.title, "周会（改）");
  assert.equal(stored.status, "doing");
});

test("an edit of a task someone changed meanwhile is refused with the conflict text, and the page reloads", async (t) => {
  await patchTask({ title: "周会", note: "" });
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  // Someone else renames the task after the panel was opened.
  assert.equal((await patchTask({ title: "别人改的" })).status, 200);
  const title = panel.locator(".panel-title-input");
  await title.fill("我改的");
  const refused = page.waitForResponse((r) => r.request().method() === "PATCH");
  await title.press("Enter");
  assert.equal((await refused).status(), 409);
  await page.locator(".toolbar-error", { hasText: "没保存成功：这一版已经被别人改过了" }).waitFor();
  assert.equal((await storedTask()).title, "别人改的", "the other edit is kept");
  // The reload brings the other edit to the grid, and the next edit is made
  // on the version now shown.
  await page.locator(`.tg-chip[data-task-id="${taskId}"]`, { hasText: "别人改的" }).waitFor();
  assert.equal(await title.inputValue(), "我改的", "the refused title stays in the field");
  await sending(page, "PATCH", () => panel.getByRole("button", { name: "进行中" }).click());
  const version = (await storedTask()).version;
  assert.equal(writes.at(-1).body.baseVersion, version - 1);
  assert.equal((await storedTask()).status, "doing");
  await patchTask({ title: "周会", status: "todo" });
});

test("fields left alone follow the task as loaded again, and leaving them sends nothing", async (t) => {
  await patchTask({ title: "周会", note: "旧的说明", status: "todo" });
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const title = panel.locator(".panel-title-input");
  const note = panel.locator(".panel-note");
  assert.equal(await note.inputValue(), "旧的说明");
  // Someone else edits the task while it is open; the page loads it again.
  assert.equal((await patchTask({ title: "别人改的", note: "别人写的", status: "doing" })).status, 200);
  await page.evaluate(() => window.dispatchEvent(new Event("tamrisk:reload")));
  await page.locator(`.tg-chip[data-task-id="${taskId}"]`, { hasText: "别人改的" }).waitFor();
  assert.equal(await title.inputValue(), "别人改的");
  assert.equal(await note.inputValue(), "别人写的");
  assert.equal(await panel.getByRole("button", { name: "进行中" }).getAttribute("aria-pressed"), "true");
  // Passing through the fields without typing changes nothing.
  await note.click();
  await title.click();
  await panel.locator(".panel-heading").click();
  await page.waitForLoadState("networkidle");
  assert.deepEqual(writes, []);
  const stored = await storedTask();
  assert.equal(stored.note, "别人写的");
  assert.equal(stored.title, "别人改的");
  await patchTask({ title: "周会", note: "", status: "todo" });
});

test("the private switch flips the visibility with one update each way", async (t) => {
  await patchTask({ visibility: "shared" });
  const v = (await storedTask()).version;
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const chip = panel.getByRole("button", { name: "私密" });
  assert.equal(await chip.getAttribute("title"), "工作区成员都能看见");
  await sending(page, "PATCH", () => chip.click());
  await panel.locator('[title="只有你能看见"]').waitFor();
  assert.equal((await storedTask()).visibility, "private");
  await sending(page, "PATCH", () => chip.click());
  await panel.locator('[title="工作区成员都能看见"]').waitFor();
  assert.deepEqual(
    writes.map((w) => w.body),
    [{ visibility: "private", baseVersion: v }, { visibility: "shared", baseVersion: v + 1 }],
  );
});

test("participants: a chip and the picker each send the whole new list once", async (t) => {
  await patchTask({ participants: [] });
  const v = (await storedTask()).version;
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const zhou = panel.locator(".member-chip", { hasText: "小周" });
  assert.equal(await zhou.getAttribute("title"), "加入");
  await sending(page, "PATCH", () => zhou.click());
  await panel.locator('.member-chip[aria-pressed="true"]', { hasText: "小周" }).waitFor();
  const afterFirst = (await storedTask()).version;
  assert.equal(await zhou.getAttribute("title"), "移出");

  const picker = panel.getByPlaceholder("添加参与者");
  await picker.fill("没这个人");
  await panel.getByText("没有匹配").waitFor();
  await picker.fill("助");
  const option = panel.getByRole("option");
  assert.equal(await option.count(), 1);
  assert.match(await option.textContent(), /助手agent/);
  await sending(page, "PATCH", () => picker.press("Enter"));
  assert.equal(await picker.inputValue(), "");
  await panel.locator('.member-chip[aria-pressed="true"]', { hasText: "助手" }).waitFor();
  assert.deepEqual(
    writes.map((w) => w.body),
    [
      { participants: [memberIds["小周"]], baseVersion: v },
      { participants: [memberIds["小周"], memberIds["助手"]], baseVersion: afterFirst },
    ],
  );
  assert.deepEqual((await storedTask()).participants, [memberIds["小周"], memberIds["助手"]]);
});

test("participants chosen one right after the other are all kept", async (t) => {
  await patchTask({ participants: [] });
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  // The first update is held on its way until the second click is made.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/tasks/*", async (route) => {
    if (route.request().method() === "PATCH" && writes.length === 1) await held;
    await route.continue();
  });
  const both = page.waitForResponse((r) => r.request().method() === "PATCH" && writes.length === 2);
  await panel.locator(".member-chip", { hasText: "小周" }).click();
  await panel.locator(".member-chip", { hasText: "助手" }).click();
  release();
  assert.ok((await both).ok());
  await panel.locator('.member-chip[aria-pressed="true"]', { hasText: "助手" }).waitFor();
  assert.deepEqual(writes.at(-1).body.participants, [memberIds["小周"], memberIds["助手"]]);
  assert.deepEqual((await storedTask()).participants, [memberIds["小周"], memberIds["助手"]]);
  assert.equal(await panel.locator('.member-chip[aria-pressed="true"]', { hasText: "小周" }).count(), 1);
});

test("invitations: one per member to reach, none to oneself, revoked with one call", async (t) => {
  await patchTask({ participants: [memberIds["小周"], memberIds["林主人"]], visibility: "shared" });
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const send = panel.getByRole("button", { name: "发送邀请" });
  const note = panel.locator(".invite-note");
  await sending(page, "POST", () => send.click());
  await note.filter({ hasText: "已发出 1 条邀请" }).waitFor();
  const row = panel.locator(".invite-row", { hasText: "小周" });
  await row.getByText("等确认").waitFor();

  await send.click();
  await note.filter({ hasText: "没有需要通知的人了（自己不用邀请）" }).waitFor();
  await sending(page, "DELETE", () => row.getByRole("button", { name: "撤回" }).click());
  await row.getByText("已撤回").waitFor();
  assert.equal(await row.getByRole("button", { name: "撤回" }).count(), 0);
  const invitePath = `/api/tasks/${taskId}/invites`;
  assert.equal(writes.length, 2);
  assert.deepEqual(writes[0], { method: "POST", path: invitePath, body: { memberId: memberIds["小周"], deliver: "internal" } });
  assert.equal(writes[1].method, "DELETE");
  assert.ok(writes[1].path.startsWith(invitePath + "/"));

  // A member without an account: the server's reason, cut at its dash.
  await sending(page, "PATCH", () => panel.locator(".member-chip", { hasText: "助手" }).click());
  await panel.locator('.member-chip[aria-pressed="true"]', { hasText: "助手" }).waitFor();
  await send.click();
  await note.filter({ hasText: "「助手」还没有 Tamrisk 账号" }).waitFor();
  assert.equal(await note.textContent(), "「助手」还没有 Tamrisk 账号");
});

test("invitations sent the moment the panel opens leave out the signed-in user, who is known before it opens", async (t) => {
  // A task of its own, which nobody has been invited to yet.
  const made = await program.api(
    "POST",
    "/api/tasks",
    { title: "评审", startAt: START + 3 * 3_600_000, endAt: START + 4 * 3_600_000, allDay: false, origin: "me" },
    token,
  );
  const id = made.json?.id;
  t.after(() => program.api("DELETE", "/api/tasks/" + id, undefined, token));
  const participants = [memberIds["小周"], memberIds["林主人"]];
  await program.api("PATCH", "/api/tasks/" + id, { participants, visibility: "shared" }, token);
  // Once the page is signed in (it asks for the plans awaiting review only
  // then), any question of who is signed in is held until the invitations
  // have gone out, as a slow server would hold it.
  const held = [];
  let holding = false;
  let signedIn;
  const prepare = async (page) => {
    signedIn = page.waitForRequest((r) => new URL(r.url()).pathname === "/api/plans/pending");
    await page.route("**/api/auth/me", (route) => (holding ? void held.push(route) : route.continue()));
  };
  const beforeOpen = async () => {
    await signedIn;
    holding = true;
  };
  const opened = await openPanel(t, { prepare, beforeOpen, id });
  if (!opened) return;
  const { page, panel, writes } = opened;
  const note = panel.locator(".invite-note");
  await panel.getByRole("button", { name: "发送邀请" }).click();
  await note.waitFor();
  holding = false;
  for (const route of held) await route.continue();
  assert.equal(await note.textContent(), "已发出 1 条邀请");
  assert.deepEqual(writes, [
    { method: "POST", path: `/api/tasks/${id}/invites`, body: { memberId: memberIds["小周"], deliver: "internal" } },
  ]);
});

test("the discussion thread sends one message and shows it", async (t) => {
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const field = panel.getByPlaceholder("说一句…");
  const button = panel.locator(".session-compose").getByRole("button", { name: "发送" });
  assert.ok(await button.isDisabled());
  await field.fill("  明天带上 <b>资料</b>  ");
  await sending(page, "POST", () => field.press("Enter"));
  const message = panel.locator(".session-message").last();
  await message.waitFor();
  assert.equal(await message.locator(".session-body").textContent(), "明天带上 <b>资料</b>");
  assert.equal(await field.inputValue(), "");
  assert.deepEqual(writes, [{ method: "POST", path: `/api/tasks/${taskId}/session`, body: { body: "明天带上 <b>资料</b>" } }]);
});

test("a repeat preset and the custom dialog write rules the server keeps", async (t) => {
  await patchTask({ recurringRule: "" });
  const v = (await storedTask()).version;
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel, writes } = opened;
  const chip = panel.locator(".repeat-chip");
  assert.equal(await chip.textContent(), "重复");
  await chip.click();
  const menu = panel.locator(".repeat-menu");
  assert.deepEqual(await menu.getByRole("menuitemradio").allTextContents(), [
    "每 1 天",
    "工作日 周一到周五",
    "每 1 周 三",
    "每 2 周 三",
    "每 1 个月 11 日",
    "每 1 个月 第 2 个周三",
    "每 1 年 3 月 11 日",
  ]);
  assert.equal(await menu.getByText("不重复").count(), 0);
  await sending(page, "PATCH", () => menu.getByText("每 1 天").click());
  await panel.locator(".repeat-chip", { hasText: "每天" }).waitFor();
  assert.equal((await storedTask()).recurringRule, "daily:1");

  await chip.click();
  assert.equal(await menu.locator('[aria-checked="true"]').textContent(), "每 1 天");
  await menu.getByText("自定义…").click();
  const dialog = page.getByRole("dialog", { name: "重复" });
  await dialog.locator('input[name="interval"]').fill("2x");
  assert.equal(await dialog.locator('input[name="interval"]').inputValue(), "2");
  assert.equal(await dialog.getByRole("button", { name: "周三" }).getAttribute("aria-pressed"), "true");
  await dialog.getByRole("button", { name: "周一" }).click();
  await dialog.locator('input[name="repeat-end"]').nth(2).check();
  await dialog.locator('input[name="endCount"]').fill("5");
  await sending(page, "PATCH", () => dialog.getByRole("button", { name: "完成" }).click());
  await dialog.waitFor({ state: "detached" });
  await panel.locator(".repeat-chip", { hasText: "每 2 周 周一、周三（5 次后结束）" }).waitFor();
  assert.equal((await storedTask()).recurringRule, "ivl:2:w:1,3:after:5");

  // The dialog opens again from the stored rule; cancelling sends nothing.
  await chip.click();
  await menu.getByText("自定义…").click();
  assert.equal(await dialog.locator('input[name="interval"]').inputValue(), "2");
  assert.equal(await dialog.locator('input[name="endCount"]').inputValue(), "5");
  await dialog.getByRole("button", { name: "取消" }).click();

  await chip.click();
  await sending(page, "PATCH", () => menu.getByText("不重复").click());
  await panel.locator(".repeat-chip", { hasText: "重复" }).waitFor();
  assert.ok(!(await storedTask()).recurringRule);
  assert.deepEqual(
    writes.map((w) => w.body),
    [
      { recurringRule: "daily:1", baseVersion: v },
      { recurringRule: "ivl:2:w:1,3:after:5", baseVersion: v + 1 },
      { recurringRule: "", baseVersion: v + 2 },
    ],
  );
});

test("the weather panel shows the server's weather for the task's place and closes on a failure", async (t) => {
  const placed = await program.api("POST", `/api/tasks/${taskId}/geocode`, { lng: 116.397, lat: 39.908 }, token);
  assert.equal(placed.status, 200, JSON.stringify(placed.json));
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel } = opened;
  await page.evaluate(() => localStorage.removeItem("tamrisk.weatherCity"));
  assert.equal(await panel.getByRole("button", { name: "看地图" }).getAttribute("title"), "116.397, 39.908 · 点开在地图上核对");
  const button = panel.locator(".weather-button");
  assert.equal(await button.textContent(), "天气 · 点开看今天和未来 24 小时");

  const asked = page.waitForRequest((r) => r.url().includes("/api/geo/weather?lng=116.397&lat=39.908"));
  await button.click();
  await asked;
  const weather = page.getByRole("dialog", { name: "天气" });
  await weather.locator(".weather-temp").waitFor();
  assert.equal(await weather.locator(".weather-temp").textContent(), "3°");
  assert.equal(await weather.locator(".weather-advice").textContent(), "羽绒服");
  assert.equal(await weather.locator(".weather-tips").textContent(), "注意保暖");
  assert.equal(await weather.locator(".weather-range").textContent(), "今天 -6° – 5°");
  assert.deepEqual(await weather.locator(".weather-facts span").allTextContents(), ["-1° 体感", "40% 湿度", "3 级 北风", "12:00 观测"]);
  assert.equal(await weather.locator(".weather-hours .weather-row-label").first().textContent(), "今天 · 12-15 周二");
  assert.equal(await weather.locator(".weather-icon").first().getAttribute("data-kind"), "sun");

  const shot = path.join(screenshotFolder(), "weather-panel.png");
  await page.screenshot({ path: shot });
  console.log("screenshot: " + shot);

  // A city tab asks for its own weather and is remembered.
  const shanghai = page.waitForRequest((r) => r.url().includes("/api/geo/weather?lng=121.4737&lat=31.2304"));
  await weather.getByRole("tab", { name: "上海" }).click();
  await shanghai;
  assert.equal(await page.evaluate(() => localStorage.getItem("tamrisk.weatherCity")), "上海");
  await weather.getByRole("tab", { name: "活动地点" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("tamrisk.weatherCity")), null);

  // A blank city name is refused before anything is asked.
  await weather.getByRole("button", { name: "改" }).click();
  await weather.locator(".weather-rename input").first().fill(" ");
  await weather.getByRole("button", { name: "保存" }).click();
  await page.getByText("没保存成功：城市名不能为空").waitFor();
  assert.equal(await weather.locator(".weather-rename input").count(), 3, "the rename fields stay");
  await weather.getByRole("button", { name: "取消" }).click();

  await fake.script({ method: "GET", path: "/v1/weather/v7/weather/now", status: 500, body: "down", times: 1 });
  const refreshed = page.waitForResponse((r) => r.url().includes("/api/geo/weather"));
  await weather.getByRole("button", { name: "刷新" }).click();
  assert.ok(!(await refreshed).ok());
  await weather.waitFor({ state: "detached" });
  await page.locator(".toolbar-error", { hasText: "没保存成功：" }).waitFor();
});

test("the place picker reports a map script that cannot load, and tries again next time", async (t) => {
  const opened = await openPanel(t);
  if (!opened) return;
  const { page, panel } = opened;
  const keys = [];
  page.on("request", (r) => r.url().endsWith("/api/geo/jsconfig") && keys.push(r.headers()["authorization"]));
  const picker = page.getByRole("dialog", { name: "选择地点" });
  for (let round = 1; round <= 2; round++) {
    // The picker may come and go within a frame, so its requests show it ran.
    const script = page.waitForRequest((r) => r.url().startsWith("https://webapi.amap.com/maps?v=2.0&key="));
    await panel.locator(".place-button").click();
    await script;
    await picker.waitFor({ state: "detached" });
    await page.getByText("没保存成功：高德 JS API 拉不下来（网络不通？）").waitFor();
    assert.equal(keys.length, round);
  }
  assert.deepEqual(keys, ["Bearer " + token, "Bearer " + token]);
});

test("a floating card docks on a plain click of its head, not after a drag past the middle", async (t) => {
  if (!(await needsRoutes(t, program, ROUTES))) return;
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 800 } });
  t.after(() => context.close());
  await context.addInitScript((tok) => sessionStorage.setItem("tamrisk.token", tok), token);
  const page = await context.newPage();
  await page.goto(program.origin + "/?d=2026-03-11&panel=0");
  await openTask(page, taskId);
  const card = page.locator(".task-panel-floating");
  await card.waitFor();
  const head = card.locator(".panel-head-floating");
  const box = await head.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 4, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 4 - 700, y, { steps: 5 });
  await page.mouse.up();
  assert.equal(await page.locator(".app").getAttribute("data-panel"), "false", "dragged past the middle: still floating");
  await page.mouse.click(box.x + 4, y);
  await page.locator('.app[data-panel="true"]').waitFor();
  await page.locator(".task-panel:not(.task-panel-floating)").waitFor();
});

test("screenshots of the task panel, light and dark", async (t) => {
  await patchTask({ recurringRule: "", note: "带上季度数据，会后发纪要。" });
  await program.api("POST", `/api/tasks/${taskId}/session`, { body: "我来准备投影" }, token);
  const folder = screenshotFolder();
  for (const theme of ["light", "dark"]) {
    const opened = await openPanel(t, { theme, viewport: { width: 1280, height: 900 } });
    if (!opened) return;
    const { page, panel } = opened;
    // A repeating task opens through the occurrence question, so the rule
    // comes after the panel is open, with the page's own reload.
    await patchTask({ recurringRule: "weekly:1" });
    await page.evaluate(() => window.dispatchEvent(new Event("tamrisk:reload")));
    await panel.locator(".repeat-chip", { hasText: "每周 三" }).waitFor();
    await panel.locator(".session-message").first().waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    const file = path.join(folder, `task-panel-${theme}.png`);
    await page.screenshot({ path: file });
    console.log("screenshot: " + file);
    await patchTask({ recurringRule: "" });
  }
});
