// The public booking page end to end against the real booking routes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bootstrapOwner, closeAll, needsRoutes, newContext, startWithBrowser } from "./harness.mjs";

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

const dayLabel = new Intl.DateTimeFormat("zh-CN", {
  month: "long",
  day: "numeric",
  weekday: "short",
  timeZone: "Asia/Shanghai",
});

test("an outsider books a slot: days grouped, name required, 约好了", async (t) => {
  const routes = [
    ["POST", "/api/auth/bootstrap"],
    ["POST", "/api/booking-links"],
    ["GET", "/api/book/00"],
    ["POST", "/api/book/00"],
  ];
  if (!(await needsRoutes(t, program, routes))) return;
  // Booking links belong to a signed-in user.
  const owner = await bootstrapOwner(program);
  // The demo data's all-day stretches count as busy and can fill the next
  // week; a month ahead always has free weekdays past them.
  const made = await program.api(
    "POST",
    "/api/booking-links",
    { title: "<b>聊聊</b>", durationMin: 30, daysAhead: 30 },
    owner,
  );
  assert.equal(made.status, 200);
  const token = made.json.link.token;
  const info = await program.api("GET", "/api/book/" + token);
  const slots = info.json.slots;
  assert.ok(slots.length > 0, "a month ahead has free slots");
  const labels = [...new Set(slots.map((s) => dayLabel.format(new Date(s.start))))];

  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/book/" + token);
  await page.locator(".booking-day").first().waitFor();
  assert.equal(await page.locator(".booking-card h1").textContent(), "<b>聊聊</b>", "the title is text");
  assert.equal(await page.locator(".booking-card b").count(), 0);
  assert.equal(await page.locator(".booking-hint").first().textContent(), "30 分钟 · 选一个时间");
  assert.deepEqual(await page.locator(".booking-day h2").allTextContents(), labels);
  assert.equal(await page.locator(".booking-slot").count(), slots.length);

  const confirm = page.getByRole("button", { name: "确认预约" });
  await page.locator(".booking-slot").first().click();
  assert.equal(await page.locator(".booking-slot").first().getAttribute("data-selected"), "true");
  await page.locator('input[name="name"]').fill("   ");
  assert.ok(await confirm.isDisabled(), "a blank name keeps the button disabled");
  await page.locator('input[name="name"]').fill("  访客王  ");
  await page.locator('input[name="email"]').fill("guest@example.com");
  const booked = page.waitForRequest((r) => r.method() === "POST" && r.url().includes("/api/book/"));
  await confirm.click();
  const body = JSON.parse((await booked).postData());
  assert.deepEqual(body, { startAt: slots[0].start, name: "访客王", email: "guest@example.com" });
  await page.getByText("约好了").waitFor();
  await page.getByText("这个时间已经写进日历，主人会看到。").waitFor();

  const stillListed = (await program.api("GET", "/api/book/" + token)).json.slots.some((s) => s.start === slots[0].start);
  assert.ok(!stillListed, "the booked slot is no longer offered");
  await context.close();
});

test("an unknown booking link shows the server's message", async (t) => {
  if (!(await needsRoutes(t, program, [["GET", "/api/book/00"]]))) return;
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/book/" + "ab".repeat(16));
  await page.locator(".gate-error").waitFor();
  assert.equal(await page.locator(".gate-error").textContent(), "这个预约链接不存在或已停用");
  assert.equal(await page.locator(".booking-card h1").textContent(), "预约");
  await context.close();
});
