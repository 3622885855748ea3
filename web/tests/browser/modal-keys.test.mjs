// While a modal dialog is open only its own keys work: the page's letter
// shortcuts (views, paging, creating) and the docked task's Escape wait
// until it closes, and what the dialog then does is seen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, makeTask, newContext, openTask, recordWrites, startWithBrowser } from "./harness.mjs";

const at = (text) => new Date(text + "+08:00").getTime();

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

async function openWeek(day) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  await page.clock.install({ time: at("2026-07-01T10:00:00") });
  const writes = recordWrites(page);
  await page.goto(`${program.origin}/?d=${day}`);
  await page.locator(".tg-col").first().waitFor();
  await page.waitForLoadState("networkidle");
  return { context, page, writes };
}

// What the letters would change behind a dialog: the view, the days shown,
// a new draft.
const behind = (page) =>
  page.evaluate(() => ({
    month: document.querySelectorAll(".mg-cell").length > 0,
    columns: document.querySelectorAll(".tg-col").length,
    firstDay: document.querySelector(".tg-col")?.getAttribute("data-date") ?? null,
    draft: document.querySelectorAll(".task-panel[data-mode='new']").length,
  }));

const LETTERS = ["m", "c", "j", "1", "\\"];

const MODALS = [
  ["the settings", (page) => page.keyboard.press("Control+,"), (page) => page.getByRole("dialog", { name: "设置" })],
  ["the shortcuts dialog", (page) => page.keyboard.press("?"), (page) => page.getByRole("dialog", { name: "键盘快捷键" })],
];

for (const [name, open, dialogOf] of MODALS) {
  test(`behind ${name} the letter shortcuts do nothing; once it closes they work again`, async () => {
    const { context, page } = await openWeek("2026-07-06");
    const before = await behind(page);
    const panelOpen = await page.locator(".app").getAttribute("data-panel");
    await open(page);
    const dialog = dialogOf(page);
    await dialog.waitFor();
    // The focus on the dialog itself, not in one of its fields.
    await dialog.evaluate((el) => {
      el.setAttribute("tabindex", "-1");
      el.focus();
    });
    for (const key of LETTERS) await page.keyboard.press(key);
    assert.deepEqual(await behind(page), before);
    assert.equal(await page.locator(".app").getAttribute("data-panel"), panelOpen);
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.keyboard.press("m");
    await page.locator(".mg-cell").first().waitFor();
    await context.close();
  });
}

test("Escape behind the shortcuts dialog closes the dialog, not the docked task", async () => {
  const task = await makeTask(program, { title: "留着", startAt: at("2026-07-14T11:00:00"), endAt: at("2026-07-14T12:00:00") });
  const { context, page } = await openWeek("2026-07-13");
  await openTask(page, task.id);
  await page.locator(".right-panel .task-panel[data-mode='view']").waitFor();
  await page.locator(".toolbar-title").click();
  await page.keyboard.press("?");
  const dialog = page.getByRole("dialog", { name: "键盘快捷键" });
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator(".right-panel .task-panel[data-mode='view']").count(), 1);
  await context.close();
});

test('behind the repeat question the letters do nothing, and "仅此一次" shows the copy it made', async () => {
  const day = "2026-07-20";
  const series = await makeTask(program, { title: "每日站会", startAt: at(day + "T09:00:00"), endAt: at(day + "T10:00:00") });
  const ruled = await program.api("PATCH", "/api/tasks/" + series.id, { recurringRule: "daily:1" });
  assert.equal(ruled.status, 200, JSON.stringify(ruled.json));
  try {
    const { context, page, writes } = await openWeek(day);
    const occurrence = at("2026-07-22T09:00:00");
    await page.locator(`.tg-chip[data-task-id="${series.id}@${occurrence}"]`).dblclick();
    const question = page.getByRole("dialog", { name: "重复活动" });
    await question.waitFor();
    const before = await behind(page);
    await question.evaluate((el) => {
      el.setAttribute("tabindex", "-1");
      el.focus();
    });
    for (const key of LETTERS) await page.keyboard.press(key);
    assert.deepEqual(await behind(page), before);
    await question.getByRole("button", { name: "仅此一次" }).click();
    const panel = page.locator(".task-panel[data-mode='view']");
    await panel.waitFor();
    assert.equal(await panel.locator(".panel-title-input").inputValue(), "每日站会");
    const detach = writes.find((w) => w.path.endsWith("/detach"));
    assert.ok(detach, JSON.stringify(writes));
    assert.equal(await page.locator(".task-panel[data-mode='new']").count(), 0);
    await context.close();
  } finally {
    // The series never ends: it would reach the other cases' weeks.
    await program.api("DELETE", "/api/tasks/" + series.id);
  }
});
