// Search results in chromium against the real program: each line tells the
// date as well as the time, and a click opens the task even when it lies
// far outside the days the calendar has loaded, moving the calendar there.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, makeTask, newContext, startWithBrowser } from "./harness.mjs";

const at = (text) => new Date(text + "+08:00").getTime();

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

async function search(query) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  await page.clock.install({ time: at("2026-08-03T10:00:00") });
  await page.goto(program.origin + "/?d=2026-08-03");
  await page.locator(".tg-col").first().waitFor();
  await page.getByRole("searchbox", { name: "搜索活动" }).fill(query);
  const row = page.locator(".search-row").first();
  await row.waitFor();
  return { context, page, row };
}

test("a result months away shows its date, opens in the panel and brings the calendar to its day", async () => {
  const task = await makeTask(program, { title: "年终评审会", note: "带上全年数字", startAt: at("2026-11-20T14:00:00"), endAt: at("2026-11-20T15:30:00") });
  const { context, page, row } = await search("年终评审");
  assert.equal(await row.locator(".task-row-sub").textContent(), "11 月 20 日 周五 14:00 – 15:30 · 带上全年数字");
  await row.click();
  const panel = page.locator(".task-panel[data-mode='view']");
  await panel.waitFor();
  assert.equal(await panel.locator(".panel-title-input").inputValue(), "年终评审会");
  assert.equal(await panel.locator(".panel-date").textContent(), "11 月 20 日 周五");
  await page.locator(`.tg-col[data-date="${at("2026-11-20T00:00:00")}"]`).waitFor();
  await page.locator(`.tg-chip[data-task-id="${task.id}"]`).waitFor();
  await context.close();
});

test("a result in another year names the year in its line", async () => {
  await makeTask(program, { title: "去年的复盘", startAt: at("2025-12-30T09:00:00"), endAt: at("2025-12-30T10:00:00") });
  const { context, row } = await search("去年的复盘");
  assert.equal(await row.locator(".task-row-sub").textContent(), "2025 年 12 月 30 日 周二 09:00 – 10:00");
  await context.close();
});
