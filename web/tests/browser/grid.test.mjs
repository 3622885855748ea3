// The calendar grids in chromium against the real program: creating from the
// keyboard, the drag gestures, the month view's overflow and the right-click
// menu with its colours and clipboard. One program serves every case; each
// case works on days of its own.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { closeAll, dragMouse as drag, gridPoint, makeTask, newContext, screenshotFolder, startWithBrowser } from "./harness.mjs";

const HOUR = 3_600_000;
const at = (text) => new Date(text + "+08:00").getTime();
const NOW = at("2026-03-11T10:00:00");

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

async function getTask(id, day) {
  const from = at(day + "T00:00:00");
  const list = await program.api("GET", `/api/tasks?from=${from - 2 * 86_400_000}&to=${from + 3 * 86_400_000}`);
  return list.json.find((t) => t.id === id);
}

// A page with the whole day visible (no scrolling in the grid), the clock
// fixed on Wednesday 11 March 2026 10:00, and a log of the API writes.
async function openCalendar(query, { height = 1400, theme } = {}) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height } });
  if (theme) await context.addInitScript((t) => localStorage.setItem("tamrisk.theme", t), theme);
  const page = await context.newPage();
  await page.clock.install({ time: NOW });
  const writes = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/") && r.method() !== "GET")
      writes.push({ method: r.method(), path: new URL(r.url()).pathname, body: r.postDataJSON?.() ?? null });
  });
  await page.goto(program.origin + "/" + query);
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  return { context, page, writes };
}

// The screen point of a minute in the column of the given date.
const point = (page, date, minute) => gridPoint(page, at(date + "T00:00:00"), minute);

test('key "C" opens the new-event panel at 09:00 of the chosen day and creates the task', async () => {
  const { context, page, writes } = await openCalendar("?d=2026-03-02");
  // Typed into the search field, "c" is only a letter.
  await page.getByRole("searchbox", { name: "搜索活动" }).press("c");
  assert.equal(await page.getByPlaceholder("活动标题").count(), 0);
  await page.getByRole("searchbox", { name: "搜索活动" }).press("Backspace");
  await page.locator(".tg-dayhead").first().click();

  await page.keyboard.press("c");
  // The new-event panel takes the focus on its title field.
  const title = page.getByPlaceholder("活动标题");
  await title.waitFor();
  assert.equal(await title.evaluate((el) => el === document.activeElement), true);
  assert.equal(await page.locator(".draft-block").textContent(), "09:00 – 10:00");
  await title.fill("写周报");
  await title.press("Enter");
  const chip = page.locator(".tg-chip", { hasText: "写周报" });
  await chip.waitFor();
  const posts = writes.filter((w) => w.method === "POST");
  assert.equal(posts.length, 1);
  assert.deepEqual(posts[0].body, {
    title: "写周报",
    startAt: at("2026-03-02T09:00:00"),
    endAt: at("2026-03-02T10:00:00"),
    allDay: false,
    origin: "me",
  });
  assert.match(await chip.textContent(), /09:00 – 10:00/);
  await context.close();
});

test("a new event keeps every choice made in its panel", async () => {
  const { context, page, writes } = await openCalendar("?d=2026-03-03");
  page.on("dialog", (d) => void d.accept("HTTPS://meeting.example.com/j/123456789"));
  await page.locator(".tg-dayhead").first().click();
  await page.keyboard.press("c");
  const panel = page.locator(".task-panel[data-mode='new']");
  await panel.getByPlaceholder("活动标题").fill("月度复盘");
  await panel.getByRole("button", { name: "全天" }).click();
  await panel.locator(".repeat-chip").click();
  await page.getByRole("menuitemradio", { name: "每 1 天" }).click();
  assert.equal(await panel.locator(".repeat-chip").getAttribute("aria-pressed"), "true", "the chip shows the rule chosen");
  await panel.getByRole("button", { name: "进行中" }).click();
  await panel.getByPlaceholder("(还没有说明)").fill("带上季度数据");
  await panel.locator(".meeting-field .panel-value").click();
  await page.getByRole("menuitem", { name: /链接会议/ }).click();
  await panel.locator(".meeting-field", { hasText: "123456789" }).waitFor();
  // The page sends the choices a new task cannot take in a second write
  // once the first is answered: the check reads after both.
  const patched = page.waitForResponse((r) => r.request().method() === "PATCH" && r.url().includes("/api/tasks/"));
  await panel.getByRole("button", { name: "创建活动" }).click();
  await panel.waitFor({ state: "detached" });
  assert.equal((await patched).status(), 200);
  const post = writes.find((w) => w.method === "POST");
  await page.waitForFunction(() => document.querySelector(".task-panel") === null);
  await page.waitForLoadState("networkidle");
  const list = await program.api("GET", `/api/tasks?from=${at("2026-03-03T00:00:00")}&to=${at("2026-03-04T00:00:00")}`);
  const made = list.json.find((t) => t.title === "月度复盘");
  assert.ok(made, "created: " + JSON.stringify(post));
  assert.deepEqual(
    {
      allDay: made.allDay,
      recurringRule: made.recurringRule,
      status: made.status,
      note: made.note,
      meetingUrl: made.meetingUrl,
      meetingNo: made.meetingNo,
      startAt: made.startAt,
    },
    {
      allDay: true,
      recurringRule: "daily:1",
      status: "doing",
      note: "带上季度数据",
      meetingUrl: "HTTPS://meeting.example.com/j/123456789",
      meetingNo: "123456789",
      startAt: at("2026-03-03T09:00:00"),
    },
  );
  // The daily series would reach the days of the other cases.
  await program.api("DELETE", "/api/tasks/" + made.id);
  await context.close();
});

test('"C" with a task open opens the new event in its place', async () => {
  const task = await makeTask(program, { title: "让给新活动", startAt: at("2026-03-04T11:00:00"), endAt: at("2026-03-04T12:00:00") });
  const { context, page } = await openCalendar("?d=2026-03-02");
  await page.locator(`.tg-chip[data-task-id="${task.id}"]`).dblclick();
  const title = page.locator(".task-panel .panel-title-input");
  await title.waitFor();
  await page.locator(".toolbar-title").click();
  await page.keyboard.press("c");
  await page.locator(".task-panel[data-mode='new']").waitFor();
  assert.equal(await page.locator(".draft-block").textContent(), "09:00 – 10:00");
  assert.equal(await page.locator(".task-panel[data-mode='view']").count(), 0);
  await context.close();
});

test("the month grid starting on Monday shows the events of every day it shows", async () => {
  // March 2026 begins on a Sunday: with Monday as the week start the grid
  // begins on 23 February and ends on 5 April.
  const first = await makeTask(program, { title: "二月底", startAt: at("2026-02-23T10:00:00"), endAt: at("2026-02-23T11:00:00") });
  const last = await makeTask(program, { title: "四月初", startAt: at("2026-04-05T10:00:00"), endAt: at("2026-04-05T11:00:00") });
  const { context, page } = await openCalendar("?d=2026-03-11&view=month", { height: 900 });
  await page.evaluate(() => {
    localStorage.setItem("tamrisk.calViewPrefs", JSON.stringify({ weekNumbers: true, showWeekends: true, weekStart: 1, hourHeight: 48 }));
  });
  await page.reload();
  await page.locator(".toolbar-title").waitFor();
  const firstCell = page.locator(".mg-cell").first();
  assert.equal(await firstCell.getAttribute("data-date"), String(at("2026-02-23T00:00:00")));
  await page.locator(`.mg-chip[data-task-id="${first.id}"]`).waitFor();
  await page.locator(`.mg-chip[data-task-id="${last.id}"]`).waitFor();
  await context.close();
});

test("dragging from 10:07 to 11:22 drafts 10:00 to 11:15 and sends nothing", async () => {
  const { context, page, writes } = await openCalendar("?d=2026-03-16");
  await drag(page, await point(page, "2026-03-17", 607), await point(page, "2026-03-17", 682));
  await page.locator(".draft-block").waitFor();
  assert.equal(await page.locator(".draft-block").textContent(), "10:00 – 11:15");
  await page.getByPlaceholder("活动标题").waitFor();
  // A press on the grid while a draft is open only cancels it; a still
  // press then drafts nothing.
  const still = await point(page, "2026-03-18", 800);
  await page.mouse.click(still.x, still.y);
  await page.locator(".draft-block").waitFor({ state: "detached" });
  await page.mouse.click(still.x, still.y);
  assert.equal(await page.locator(".draft-block").count(), 0);
  assert.deepEqual(writes, []);
  await context.close();
});

test("moving a 90-minute event down stops at 22:30, in the column it is dropped on", async () => {
  const task = await makeTask(program, { title: "长会", startAt: at("2026-03-24T09:00:00"), endAt: at("2026-03-24T10:30:00") });
  const { context, page, writes } = await openCalendar("?d=2026-03-23");
  const chip = page.locator(`.tg-chip[data-task-id="${task.id}"]`);
  const box = await chip.boundingBox();
  const bottom = await point(page, "2026-03-25", 1440);
  await drag(page, { x: box.x + 20, y: box.y + 10 }, { x: bottom.x, y: bottom.y + 200 });
  await page.waitForFunction((id) => document.querySelector(`.tg-chip[data-task-id="${id}"] .chip-time`)?.textContent === "22:30 – 00:00", task.id);
  const patches = writes.filter((w) => w.method === "PATCH");
  assert.equal(patches.length, 1);
  assert.deepEqual(patches[0], {
    method: "PATCH",
    path: "/api/tasks/" + task.id,
    body: { startAt: at("2026-03-25T22:30:00"), endAt: at("2026-03-26T00:00:00") },
  });
  const stored = await getTask(task.id, "2026-03-25");
  assert.deepEqual([stored.startAt, stored.endAt], [at("2026-03-25T22:30:00"), at("2026-03-26T00:00:00")]);
  // A click on the chip without moving sends nothing more.
  await chip.click();
  assert.equal(writes.filter((w) => w.method === "PATCH").length, 1);
  await context.close();
});

test("resizing snaps the end and never leaves less than 15 minutes", async () => {
  const task = await makeTask(program, { title: "评审", startAt: at("2026-03-31T14:00:00"), endAt: at("2026-03-31T15:00:00") });
  const { context, page, writes } = await openCalendar("?d=2026-03-30");
  const handle = page.locator(`.tg-chip[data-task-id="${task.id}"] .tg-resize`);
  const box = await handle.boundingBox();
  const start = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await drag(page, start, await point(page, "2026-03-31", 13 * 60));
  await page.waitForFunction(() => document.querySelector(".tg-chip .chip-time")?.textContent === "14:00 – 14:15");
  // The grab keeps the pointer's few minutes below the end, so aim a
  // little above the wanted end.
  const shorter = await handle.boundingBox();
  await drag(page, { x: shorter.x + 10, y: shorter.y + shorter.height / 2 }, await point(page, "2026-03-31", 16 * 60 + 40));
  await page.waitForFunction(() => document.querySelector(".tg-chip .chip-time")?.textContent === "14:00 – 16:45");
  const patches = writes.filter((w) => w.method === "PATCH").map((w) => w.body);
  assert.deepEqual(patches, [{ endAt: at("2026-03-31T14:15:00") }, { endAt: at("2026-03-31T16:45:00") }]);
  await context.close();
});

test('the month view shows three chips and "+n", and "+1" over a row with four bars', async () => {
  for (const h of ["09", "10", "11", "12"]) await makeTask(program, { title: "单日" + h, startAt: at(`2026-04-16T${h}:00:00`), endAt: at(`2026-04-16T${h}:30:00`) });
  for (const d of [21, 22, 23, 24]) await makeTask(program, { title: "多日" + d, startAt: at("2026-04-20T09:00:00"), endAt: at(`2026-04-${d}T18:00:00`) });
  const { context, page } = await openCalendar("?d=2026-04-15&view=month", { height: 900 });
  const cell = page.locator(`.mg-cell[data-date="${at("2026-04-16T00:00:00")}"]`);
  await cell.locator(".mg-chip").first().waitFor();
  assert.equal(await cell.locator(".mg-chip").count(), 3);
  assert.equal(await cell.locator(".mg-more").textContent(), "+1");
  const row = page.locator(".mg-row", { has: page.locator(`.mg-cell[data-date="${at("2026-04-20T00:00:00")}"]`) });
  assert.equal(await row.locator(".mg-bar").count(), 3);
  assert.equal(await row.locator(".mg-row-more").count(), 7);
  assert.deepEqual(new Set(await row.locator(".mg-row-more").allTextContents()), new Set(["+1"]));
  assert.equal(await page.locator(".mg-row").count(), 6);
  assert.equal(await page.locator(".toolbar-week").count(), 0, "no week number in the month title line");
  // A double click on a day opens it in the day view.
  await cell.locator(".mg-daynum").dblclick();
  await page.locator(".tg-col").first().waitFor();
  assert.equal(await page.locator(".tg-col").count(), 1);
  await context.close();
});

test("the right-click menu changes the colour and copies and pastes through the clipboard", async () => {
  const task = await makeTask(program, { title: "复盘", note: "带上数据", startAt: at("2026-05-05T10:00:00"), endAt: at("2026-05-05T11:00:00"), color: "#ED201D" });
  const { context, page, writes } = await openCalendar("?d=2026-05-04");
  const chip = page.locator(`.tg-chip[data-task-id="${task.id}"]`);
  await chip.click({ button: "right" });
  const menu = page.getByRole("menu");
  await menu.getByText("活动颜色").waitFor();
  const swatches = menu.getByRole("menuitemradio");
  assert.equal(await swatches.count(), 11);
  assert.equal(await menu.getByRole("menuitemradio", { name: "颜色 #ED201D" }).getAttribute("aria-checked"), "true");
  assert.ok(await menu.getByRole("menuitem", { name: "在日历上拦截" }).getAttribute("aria-disabled"));
  const patched = page.waitForResponse((r) => r.request().method() === "PATCH");
  await menu.getByRole("menuitemradio", { name: "颜色 #4986E8" }).click();
  await menu.waitFor({ state: "detached" });
  await patched;
  assert.deepEqual(writes.map((w) => [w.method, w.body]), [["PATCH", { color: "#4986E8" }]]);
  // A copy takes the event as the calendar holds it: wait for the reload that shows the new colour.
  await page.waitForFunction((id) => document.querySelector(`.tg-chip[data-task-id="${id}"]`)?.style.getPropertyValue("--ev") === "#4986E8", task.id);

  // An empty slot: paste is disabled until something is copied.
  const slot = await point(page, "2026-05-07", 14 * 60 + 7);
  await page.mouse.click(slot.x, slot.y, { button: "right" });
  assert.equal(await page.getByRole("menuitem", { name: /粘贴活动/ }).getAttribute("aria-disabled"), "true");
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });

  await chip.click({ button: "right" });
  await page.getByRole("menuitem", { name: /拷贝/ }).click();
  await page.mouse.click(slot.x, slot.y, { button: "right" });
  await page.getByRole("menuitem", { name: /粘贴活动/ }).click();
  await page.locator(".tg-chip", { hasText: "复盘" }).nth(1).waitFor();
  const post = writes.find((w) => w.method === "POST");
  assert.deepEqual(post.body, {
    title: "复盘",
    note: "带上数据",
    allDay: false,
    kind: "task",
    color: "#4986E8",
    origin: "me",
    startAt: at("2026-05-07T14:00:00"),
    endAt: at("2026-05-07T15:00:00"),
  });
  assert.equal(writes.length, 2, "exactly one request for each action");
  await context.close();
});

test("screenshots of the week and month views, light and dark", async () => {
  const folder = screenshotFolder();
  await makeTask(program, { title: "站会", startAt: at("2026-03-10T09:30:00"), endAt: at("2026-03-10T10:00:00"), color: "#4CA8DF" });
  await makeTask(program, { title: "客户拜访", note: "带合同", startAt: at("2026-03-12T13:00:00"), endAt: at("2026-03-12T15:30:00"), color: "#5ECC89" });
  await makeTask(program, { title: "出差", startAt: at("2026-03-12T08:00:00"), endAt: at("2026-03-14T18:00:00"), color: "#FD7941" });
  for (const theme of ["light", "dark"]) {
    for (const view of ["week", "month"]) {
      const { context, page } = await openCalendar(`?d=2026-03-09&view=${view}`, { height: 800, theme });
      await page.locator(view === "week" ? ".tg-chip" : ".mg-chip").first().waitFor();
      const file = path.join(folder, `${view}-${theme}.png`);
      await page.screenshot({ path: file });
      console.log("screenshot: " + file);
      await context.close();
    }
  }
});
