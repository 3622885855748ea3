// Texts from the server are inserted as text: a task title made of markup
// shows as those characters and runs nothing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, needsRoutes, newContext, startWithBrowser } from "./harness.mjs";

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

test("a task title with markup renders as text", async (t) => {
  if (!(await needsRoutes(t, program, [["GET", "/api/tasks?from=0&to=1"], ["GET", "/api/members"]])))
    return;
  const probe = `<img src=x onerror="window.__xss=1"><script>window.__xss=2</script>`;
  const startAt = new Date("2026-03-10T09:00:00+08:00").getTime();
  const made = await program.api("POST", "/api/tasks", {
    title: probe,
    startAt,
    endAt: startAt + 3_600_000,
    allDay: false,
    origin: "me",
  });
  assert.equal(made.status, 200);
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/?d=2026-03-09");
  const title = page.locator(".tg-chip .chip-title", { hasText: "<img" });
  await title.waitFor();
  assert.equal(await title.textContent(), probe);
  assert.equal(await page.locator(".app img").count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await context.close();
});
