// The day view in Europe/Berlin on the two days the clocks change in 2027:
// 28 March has 23 hours (02:00 becomes 03:00), 31 October 25 (03:00 becomes
// 02:00 again). The hour rows still read 00:00 to 23:00, and everything the
// grid draws, drags or creates after the change keeps to the row its clock
// shows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, dragMouse, gridPoint, makeTask, newContext, recordWrites, startWithBrowser } from "./harness.mjs";

// Each day with the zone's offset at its midnight and after its change.
const DAYS = [
  { date: "2027-03-28", midnight: "+01:00", after: "+02:00" },
  { date: "2027-10-31", midnight: "+02:00", after: "+01:00" },
];

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

// The top of an element inside its day column, in pixels of the grid.
const topOf = (locator) => locator.evaluate((el) => parseFloat(el.style.top));

for (const day of DAYS) {
  const at = (time) => new Date(`${day.date}T${time}:00${day.after}`).getTime();
  const dayStart = new Date(`${day.date}T00:00:00${day.midnight}`).getTime();

  test(`in Europe/Berlin on ${day.date} the day view draws, drags and creates at the clock's time`, async () => {
    const task = await makeTask(program, { title: "晨会 " + day.date, startAt: at("09:00"), endAt: at("10:00") });
    const context = await newContext(browser, program, { timezoneId: "Europe/Berlin", viewport: { width: 1280, height: 1500 } });
    const page = await context.newPage();
    await page.clock.install({ time: at("10:30") });
    const writes = recordWrites(page);
    await page.goto(`${program.origin}/?view=day&d=${day.date}`);
    const chip = page.locator(`.tg-chip[data-task-id="${task.id}"]`);
    await chip.waitFor();
    const hour = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".tg")).getPropertyValue("--hour-h")));
    assert.equal(await page.locator(".tg-col").getAttribute("data-date"), String(dayStart));

    assert.equal(await topOf(chip), 9 * hour, "the 09:00 event sits in the 09:00 row");
    // The page's clock runs on from 10:30 while the page loads.
    const nowLine = await topOf(page.locator(".now-line"));
    assert.ok(nowLine >= 10.5 * hour && nowLine < 10.5 * hour + hour / 60, `the now line at 10:30, not at ${nowLine / hour} h`);

    // Moved down by two rows, it starts at 11:00 on the clock.
    const box = await chip.boundingBox();
    const target = await gridPoint(page, dayStart, 11 * 60);
    await dragMouse(page, { x: box.x + 20, y: box.y + 10 }, { x: target.x, y: target.y + 10 });
    await page.waitForFunction((id) => document.querySelector(`.tg-chip[data-task-id="${id}"] .chip-time`)?.textContent === "11:00 – 12:00", task.id);
    assert.deepEqual(writes.filter((w) => w.method === "PATCH").map((w) => w.body), [{ startAt: at("11:00"), endAt: at("12:00") }]);
    assert.equal(await topOf(chip), 11 * hour);

    // A new event dragged over 14:00 to 15:00 is drafted and drawn there.
    await dragMouse(page, await gridPoint(page, dayStart, 14 * 60), await gridPoint(page, dayStart, 15 * 60));
    const draft = page.locator(".draft-block");
    await draft.waitFor();
    assert.equal(await draft.textContent(), "14:00 – 15:00");
    assert.equal(await topOf(draft), 14 * hour);
    await page.getByPlaceholder("活动标题").fill("拖出来的");
    await page.getByPlaceholder("活动标题").press("Enter");
    await page.locator(".tg-chip", { hasText: "拖出来的" }).waitFor();
    const posts = writes.filter((w) => w.method === "POST").map((w) => [w.body.startAt, w.body.endAt]);
    assert.deepEqual(posts, [[at("14:00"), at("15:00")]]);

    // "创建活动" on the empty 16:00 slot of the right-click menu.
    const slot = await gridPoint(page, dayStart, 16 * 60 + 5);
    await page.mouse.click(slot.x, slot.y, { button: "right" });
    await page.getByRole("menuitem", { name: /创建活动/ }).click();
    await page.locator(".tg-chip", { hasText: "新活动" }).waitFor();
    const slotPost = writes.filter((w) => w.method === "POST")[1];
    assert.deepEqual([slotPost.body.startAt, slotPost.body.endAt], [at("16:00"), at("16:30")]);
    assert.equal(await topOf(page.locator(".tg-chip", { hasText: "新活动" })), 16 * hour);
    await context.close();
  });
}
