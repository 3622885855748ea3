// A repeating event in the grids, in chromium against the real program:
// opening, moving, resizing, colouring, cutting and deleting one of its
// occurrences first asks whether the change is for this one occurrence or
// for the whole series, and then does exactly that on the server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, dragMouse, gridPoint, newContext, recordWrites, startWithBrowser } from "./harness.mjs";

const DAY = 86_400_000;
const at = (text) => new Date(text + "+08:00").getTime();

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

// A daily series of an hour from `hour` starting on `day` (a Monday, so the
// week view opened on it shows seven occurrences). The series never end, so
// each case gives its own an hour no other series takes.
async function dailySeries(day, title, hour) {
  const made = await program.api("POST", "/api/tasks", {
    title,
    startAt: at(`${day}T${hour}:00:00`),
    endAt: at(`${day}T${hour}:00:00`) + 3_600_000,
    allDay: false,
    origin: "me",
  });
  assert.equal(made.status, 200, JSON.stringify(made.json));
  const ruled = await program.api("PATCH", "/api/tasks/" + made.json.id, { recurringRule: "daily:1" });
  assert.equal(ruled.status, 200, JSON.stringify(ruled.json));
  return ruled.json;
}

async function tasksAround(day) {
  const from = at(day + "T00:00:00");
  return (await program.api("GET", `/api/tasks?from=${from - DAY}&to=${from + 8 * DAY}`)).json;
}

// The week from `day`, with the whole day visible, every browser dialog
// (alert, confirm) recorded and dismissed, and the API writes logged.
async function openWeek(t, day) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 1400 } });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.clock.install({ time: at("2026-05-20T10:00:00") });
  const alerts = [];
  page.on("dialog", (d) => {
    alerts.push(d.message());
    void d.dismiss();
  });
  const writes = recordWrites(page);
  await page.goto(program.origin + "/?d=" + day);
  await page.locator(".tg-chip").first().waitFor();
  return { page, writes, alerts };
}

const chipAt = (page, seriesId, instant) => page.locator(`.tg-chip[data-task-id="${seriesId}@${instant}"]`);
const question = (page) => page.getByRole("dialog", { name: "重复活动" });

async function answer(page, choice) {
  const dialog = question(page);
  await dialog.waitFor();
  await dialog.getByRole("button", { name: choice }).click();
  await dialog.waitFor({ state: "detached" });
}

test("opening an occurrence asks first: this one detaches a copy, the series opens the series", async (t) => {
  const series = await dailySeries("2026-06-01", "晨会", "09");
  const { page, writes, alerts } = await openWeek(t, "2026-06-01");

  await chipAt(page, series.id, at("2026-06-03T09:00:00")).dblclick();
  const dialog = question(page);
  await dialog.waitFor();
  assert.equal((await dialog.boundingBox()).width, 380);
  // Cancelling asks nothing of the server and opens nothing.
  await dialog.getByRole("button", { name: "取消" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator(".task-panel").count(), 0);
  await chipAt(page, series.id, at("2026-06-03T09:00:00")).dblclick();
  await question(page).waitFor();
  await page.keyboard.press("Escape");
  await question(page).waitFor({ state: "detached" });
  assert.deepEqual(writes, []);

  await chipAt(page, series.id, at("2026-06-04T09:00:00")).dblclick();
  await answer(page, "整个系列");
  await page.locator(".task-panel").waitFor();
  assert.equal(await page.locator(".panel-title-input").inputValue(), "晨会");
  assert.equal(await page.locator(".repeat-chip").getAttribute("aria-pressed"), "true", "the series carries the rule");
  assert.deepEqual(writes, []);

  await chipAt(page, series.id, at("2026-06-03T09:00:00")).dblclick();
  await answer(page, "仅此一次");
  await page.locator(".repeat-chip[aria-pressed='false']").waitFor();
  assert.deepEqual(
    writes.map((w) => [w.method, w.path, w.body]),
    [["POST", `/api/tasks/${series.id}/detach`, { startAt: at("2026-06-03T09:00:00") }]],
  );
  const copy = (await tasksAround("2026-06-01")).find((x) => x.recurrenceParent === series.id);
  assert.ok(copy, "the detached copy is stored");
  await page.locator(`.tg-chip[data-task-id="${copy.id}"] .detached-mark`).waitFor();
  assert.deepEqual(alerts, []);
});

test("moving and resizing an occurrence act on that one or shift the whole series", async (t) => {
  const series = await dailySeries("2026-06-08", "巡检", "06");
  const { page, writes, alerts } = await openWeek(t, "2026-06-08");

  // This one only: Wednesday's occurrence moves to 14:00, the others stay.
  const wed = await chipAt(page, series.id, at("2026-06-10T06:00:00")).boundingBox();
  await dragMouse(page, { x: wed.x + 20, y: wed.y + 10 }, await gridPoint(page, at("2026-06-10T00:00:00"), 14 * 60 + 10));
  await answer(page, "仅此一次");
  await page.waitForFunction(() => [...document.querySelectorAll(".tg-chip .chip-time")].some((e) => e.textContent === "14:00 – 15:00"));
  let stored = await tasksAround("2026-06-08");
  const copy = stored.find((x) => x.recurrenceParent === series.id);
  assert.deepEqual([copy.startAt, copy.endAt], [at("2026-06-10T14:00:00"), at("2026-06-10T15:00:00")]);
  assert.equal(stored.find((x) => x.id === series.id).startAt, at("2026-06-08T06:00:00"));
  await chipAt(page, series.id, at("2026-06-11T06:00:00")).waitFor();

  // The whole series: dragging Thursday's occurrence half an hour later
  // moves every occurrence by half an hour.
  writes.length = 0;
  const thu = await chipAt(page, series.id, at("2026-06-11T06:00:00")).boundingBox();
  await dragMouse(page, { x: thu.x + 20, y: thu.y + 10 }, { x: thu.x + 20, y: thu.y + 10 + (await hourHeight(page)) / 2 });
  await answer(page, "整个系列");
  await page.locator(`.tg-chip[data-task-id="${series.id}@${at("2026-06-11T06:30:00")}"]`).waitFor();
  assert.deepEqual(
    writes.map((w) => [w.method, w.path, w.body]),
    [["PATCH", "/api/tasks/" + series.id, { startAt: at("2026-06-08T06:30:00"), endAt: at("2026-06-08T07:30:00") }]],
  );

  // Resizing Friday's occurrence for the whole series makes every one longer.
  writes.length = 0;
  const handle = page.locator(`.tg-chip[data-task-id="${series.id}@${at("2026-06-12T06:30:00")}"] .tg-resize`);
  const h = await handle.boundingBox();
  await dragMouse(page, { x: h.x + 10, y: h.y + h.height / 2 }, { x: h.x + 10, y: h.y + h.height / 2 + (await hourHeight(page)) });
  await answer(page, "整个系列");
  await page.waitForFunction(
    (id) => document.querySelector(`.tg-chip[data-task-id="${id}"] .chip-time`)?.textContent === "06:30 – 08:30",
    `${series.id}@${at("2026-06-09T06:30:00")}`,
  );
  assert.deepEqual(writes.map((w) => w.body), [{ endAt: at("2026-06-08T08:30:00") }]);
  assert.deepEqual(alerts, []);
});

const hourHeight = (page) =>
  page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".tg")).getPropertyValue("--hour-h")));

async function menuOn(page, chip, item) {
  await chip.click({ button: "right" });
  const menu = page.getByRole("menu");
  await menu.waitFor();
  const colour = typeof item === "string" && item.startsWith("颜色 ");
  await menu.getByRole(colour ? "menuitemradio" : "menuitem", { name: item }).click();
}

test("colour, cut and delete from the menu ask first and touch only what was chosen", async (t) => {
  const series = await dailySeries("2026-06-15", "打卡", "17");
  const { page, writes, alerts } = await openWeek(t, "2026-06-15");

  // Delete this one: Tuesday's occurrence is detached into a copy of its
  // own and the copy deleted; the series stays.
  await menuOn(page, chipAt(page, series.id, at("2026-06-16T17:00:00")), /删除/);
  const deleted = page.waitForResponse((r) => r.request().method() === "DELETE");
  await answer(page, "仅此一次");
  await deleted;
  assert.deepEqual(writes.map((w) => [w.method, w.path.replace(/[0-9a-f-]{36}$/, "<copy>")]), [
    ["POST", `/api/tasks/${series.id}/detach`],
    ["DELETE", "/api/tasks/<copy>"],
  ]);
  assert.notEqual(writes[1].path, "/api/tasks/" + series.id, "the series itself is not deleted");
  let stored = await tasksAround("2026-06-15");
  assert.ok(stored.some((x) => x.id === series.id), "the series stays");
  await chipAt(page, series.id, at("2026-06-17T17:00:00")).waitFor();

  // Cut this one: the occurrence shown goes into the clipboard and its copy
  // is deleted.
  writes.length = 0;
  await menuOn(page, chipAt(page, series.id, at("2026-06-17T17:00:00")), /剪切/);
  const cut = page.waitForResponse((r) => r.request().method() === "DELETE");
  await answer(page, "仅此一次");
  await cut;
  assert.deepEqual(writes.map((w) => w.method), ["POST", "DELETE"]);
  assert.notEqual(writes[1].path, "/api/tasks/" + series.id);

  // Colour for the series: every occurrence takes it.
  writes.length = 0;
  await menuOn(page, chipAt(page, series.id, at("2026-06-18T17:00:00")), "颜色 #5ECC89");
  const coloured = page.waitForResponse((r) => r.request().method() === "PATCH");
  await answer(page, "整个系列");
  await coloured;
  assert.deepEqual(writes.map((w) => [w.method, w.path, w.body]), [["PATCH", "/api/tasks/" + series.id, { color: "#5ECC89" }]]);
  stored = await tasksAround("2026-06-15");
  assert.equal(stored.find((x) => x.id === series.id).color, "#5ECC89");

  // Colour for this one, and cancelling a delete, which sends nothing.
  writes.length = 0;
  await menuOn(page, chipAt(page, series.id, at("2026-06-19T17:00:00")), "颜色 #ED201D");
  await answer(page, "仅此一次");
  await page.waitForFunction(() => document.querySelectorAll(".tg-chip .detached-mark").length === 1);
  assert.deepEqual(writes.map((w) => w.path), [`/api/tasks/${series.id}/detach`, writes[1]?.path]);
  assert.deepEqual(writes[1].body, { color: "#ED201D" });
  writes.length = 0;
  await menuOn(page, chipAt(page, series.id, at("2026-06-20T17:00:00")), /删除/);
  await answer(page, "取消");
  assert.deepEqual(writes, []);
  await chipAt(page, series.id, at("2026-06-20T17:00:00")).waitFor();
  assert.deepEqual(alerts, []);
});

// The page as a fresh load shows it: a new visit of `query`, waiting until
// the grid has drawn its chips.
async function revisit(page, query) {
  await page.goto(program.origin + "/?" + query);
  await page.locator(".tg-chip").first().waitFor();
}

// Deletes the occurrence of `chip` "this once" from its menu and waits for
// the server's answer.
async function deleteThisOnce(page, chip) {
  await menuOn(page, chip, /删除/);
  const deleted = page.waitForResponse((r) => r.request().method() === "DELETE");
  await answer(page, "仅此一次");
  await deleted;
}

test("an occurrence deleted or detached from the page stays so after a reload", async (t) => {
  // Deleted this once: a Tuesday, and the very first occurrence of another
  // series, are gone when the week is loaded again.
  const standup = await dailySeries("2026-06-22", "站会", "11");
  const walk = await dailySeries("2026-06-22", "晨跑", "15");
  const { page, alerts } = await openWeek(t, "2026-06-22");
  for (const [series, start] of [[standup, "2026-06-23T11:00:00"], [walk, "2026-06-22T15:00:00"]])
    await deleteThisOnce(page, chipAt(page, series.id, at(start)));
  await revisit(page, "d=2026-06-22");
  await chipAt(page, standup.id, at("2026-06-24T11:00:00")).waitFor();
  assert.equal(await chipAt(page, standup.id, at("2026-06-23T11:00:00")).count(), 0, "the deleted occurrence came back");
  assert.equal(await chipAt(page, standup.id, at("2026-06-22T11:00:00")).count(), 1);
  assert.equal(await chipAt(page, walk.id, at("2026-06-22T15:00:00")).count(), 0, "the deleted first occurrence came back");
  assert.equal(await page.locator(".tg-chip", { hasText: "晨跑" }).count(), 6);

  // Detached and moved to the next day: a load of the day it came from
  // shows no occurrence there, and the week shows the copy alone.
  const review = await dailySeries("2026-06-29", "复盘", "20");
  await revisit(page, "d=2026-06-29");
  const wed = await chipAt(page, review.id, at("2026-07-01T20:00:00")).boundingBox();
  await dragMouse(page, { x: wed.x + 20, y: wed.y + 10 }, await gridPoint(page, at("2026-07-02T00:00:00"), 14 * 60 + 10));
  await answer(page, "仅此一次");
  await page.waitForFunction(() => [...document.querySelectorAll(".tg-chip .chip-time")].some((e) => e.textContent === "14:00 – 15:00"));
  const copy = (await tasksAround("2026-06-29")).find((x) => x.recurrenceParent === review.id);
  assert.deepEqual([copy.startAt, copy.recurrenceOccurrence], [at("2026-07-02T14:00:00"), at("2026-07-01T20:00:00")]);

  await revisit(page, "d=2026-07-01&view=day");
  await chipAt(page, standup.id, at("2026-07-01T11:00:00")).waitFor();
  assert.equal(await chipAt(page, review.id, at("2026-07-01T20:00:00")).count(), 0, "the detached occurrence shows at its old time");

  await revisit(page, "d=2026-06-29");
  await page.locator(`.tg-chip[data-task-id="${copy.id}"]`).waitFor();
  assert.equal(await chipAt(page, review.id, at("2026-07-01T20:00:00")).count(), 0);
  assert.equal(await page.locator(".tg-chip", { hasText: "复盘" }).count(), 7, "six occurrences and the copy");
  assert.deepEqual(alerts, []);
});
