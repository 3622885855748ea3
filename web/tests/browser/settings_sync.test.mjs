// The settings' sync block between two real installations and the loopback
// relay: one invites, the other joins with the code, and a manual sync
// brings the first one's task over. Each installation has its owner signed
// in: the sync group is the owner's to make and join.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bootstrapOwner, closeAll, launchBrowser, signedInContext, startProgram, startRelay } from "./harness.mjs";

let relay;
let browser;
const programs = [];
const tokens = [];
before(async () => {
  relay = await startRelay();
  if (!relay) return;
  browser = await launchBrowser();
  for (let i = 0; i < 2; i++) {
    programs.push(await startProgram({ TAMRISK_DEFAULT_RELAY: relay.origin }));
    tokens.push(await bootstrapOwner(programs[i]));
  }
});
after(async () => {
  await closeAll(browser, ...programs);
  await relay?.stop();
});

async function settingsPage(program, context) {
  const page = await context.newPage();
  await page.goto(program.origin + "/");
  await page.locator(".toolbar-title").waitFor();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings" })));
  const block = page.getByRole("dialog", { name: "设置" }).locator(".sync-block");
  await block.waitFor();
  return { page, block };
}

test("two installations sync through the relay from the settings", async (t) => {
  if (!relay) return t.skip("TAMRISK_RELAY does not name the relay program");
  const [first, second] = programs;

  // The first installation makes the group; the code is shown and reported copied.
  const firstContext = await signedInContext(browser, first, tokens[0]);
  const a = await settingsPage(first, firstContext);
  await a.block.getByRole("button", { name: "邀请朋友同步" }).click();
  await a.block.getByText("已复制 · 发给朋友").waitFor();
  const code = (await a.block.locator(".sync-code").textContent()) ?? "";
  assert.ok(code.startsWith("TK1."), code);
  assert.ok(code.endsWith("." + relay.origin), "the code carries the relay address");

  // The second joins with the code (with stray spaces around it).
  const secondContext = await signedInContext(browser, second, tokens[1]);
  // The page's own sync cycle runs beside the block; its pulls are turned
  // away until the manual sync below pushes. From then on a pass of the
  // cycle that was already under way may still pull first and take the
  // rows, so each pull's counts are kept to tell who merged them.
  let manual = false;
  const merged = [];
  await secondContext.route("**/api/sync/*", async (route) => {
    const url = route.request().url();
    if (url.endsWith("/api/sync/push")) {
      manual = true;
      // What the first installation has goes to the relay only now, so no
      // earlier pull could have taken it.
      const pushed = await first.api("POST", "/api/sync/push", undefined, tokens[0]);
      assert.equal(pushed.status, 200, JSON.stringify(pushed.json));
    } else if (url.endsWith("/api/sync/pull")) {
      if (!manual) return route.abort();
      const response = await route.fetch();
      const counts = await response.json().catch(() => null);
      merged.push((counts?.inserted ?? 0) + (counts?.updated ?? 0) + (counts?.deleted ?? 0));
      return route.fulfill({ response });
    }
    return route.continue();
  });
  const b = await settingsPage(second, secondContext);
  await b.block.getByLabel("同步码").fill("  " + code + " ");
  await b.block.getByRole("button", { name: "加入" }).click();
  await b.block.getByText("已加入").waitFor();
  await b.block.getByText("还没同步过").waitFor();
  const joined = await second.api("GET", "/api/sync/status", undefined, tokens[1]);
  assert.equal(joined.json.groupId, code.split(".")[1]);

  // A task made in the first installation today, in view on the second page.
  const start = new Date();
  start.setHours(12, 0, 0, 0);
  const made = await first.api("POST", "/api/tasks", {
    title: "从另一台来的活动",
    startAt: start.getTime(),
    endAt: start.getTime() + 3_600_000,
  }, tokens[0]);
  assert.equal(made.status, 200, JSON.stringify(made.json));

  const reloads = b.page.waitForRequest((r) => r.url().includes("/api/tasks?from="));
  await b.block.getByRole("button", { name: "同步一下" }).click();
  // Push, relay and pull can take long on a busy machine: the wait is for
  // the block to finish (its button free again), then the outcome is read.
  const syncButton = b.block.getByRole("button", { name: "同步一下" });
  await b.page.waitForFunction((button) => !button.disabled, await syncButton.elementHandle(), { timeout: 120_000 });
  const shown = await b.block.locator(".sync-message").textContent();
  if (shown === "已是最新") {
    // Only when a pass of the page's cycle pulled the rows just before.
    assert.ok(merged.slice(0, -1).some((n) => n > 0), `pulls after the manual push merged ${merged}`);
  } else {
    assert.match(shown, /^对齐了 \d+ 条$/);
    const n = Number(shown.match(/\d+/)[0]);
    assert.ok(n >= 1, "the first installation's rows arrived");
  }
  await reloads;
  await b.block.getByText("上次同步 刚刚").waitFor();
  const there = await second.api(
    "GET",
    `/api/tasks?from=${start.getTime() - 1}&to=${start.getTime() + 3_600_000}`,
    undefined,
    tokens[1],
  );
  assert.ok(there.json.some((task) => task.id === made.json.id && task.title === "从另一台来的活动"));
  await b.page.locator(".app").getByText("从另一台来的活动").first().waitFor();

  // Nothing new since: a second sync is already up to date.
  await b.block.getByRole("button", { name: "同步一下" }).click();
  await b.block.locator(".sync-message", { hasText: "已是最新" }).waitFor();

  await firstContext.close();
  // The page's own cycle may have a pull in the route above when the test
  // ends; closing under it would reject that callback after the test.
  await secondContext.unrouteAll({ behavior: "ignoreErrors" });
  await secondContext.close();
});
