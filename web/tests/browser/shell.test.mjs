// The page shell in chromium against the real program: the two roots, the
// token rule, the go-to-date dialog, the desktop bridge and screenshots.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import path from "node:path";
import { closeAll, newContext, screenshotFolder, startWithBrowser } from "./harness.mjs";

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

test("the program serves the built page under every page address", async () => {
  for (const route of ["/", "/book/0123456789abcdef", "/?invite=abc"]) {
    const res = await fetch(program.origin + route);
    const html = await res.text();
    assert.match(html, /<html lang="zh-CN" data-theme="light">/, route);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/main-[A-Z0-9]+\.js">/);
    assert.match(html, /<div id="root"><\/div>/);
  }
});

test("start-up writes out the six carried files: the page's five and the product icon", async () => {
  const web = path.join(program.data, "web");
  assert.deepEqual(readdirSync(web).sort(), ["assets", "favicon.ico", "index.html"]);
  assert.equal((await fetch(program.origin + "/favicon.ico")).status, 200);
  const assets = readdirSync(path.join(web, "assets")).map((f) => f.replace(/-[A-Z0-9]+\./, "-HASH.")).sort();
  assert.deepEqual(assets, ["main-HASH.css", "main-HASH.js", "restart-HASH.js", "updater-HASH.js"]);
  for (const file of readdirSync(path.join(web, "assets"))) {
    const res = await fetch(program.origin + "/assets/" + file);
    assert.equal(res.status, 200, file);
  }
});

test("booking addresses need 16 to 64 lower-case hex digits", async () => {
  const context = await newContext(browser, program);
  const page = await context.newPage();
  const cases = [
    ["/book/0123456789abcdef", true],
    ["/book/0123456789ABCDEF", false],
    ["/book/0123456789abcde", false],
  ];
  for (const [address, booking] of cases) {
    await page.goto(program.origin + address);
    await page.locator(booking ? ".booking-card" : ".app").waitFor();
    assert.equal(await page.locator(".booking-card").count(), booking ? 1 : 0, address);
  }
  // An unknown link ends in the error line, under the title "预约".
  await page.goto(program.origin + "/book/0123456789abcdef");
  await page.locator(".booking-card .gate-error").waitFor();
  assert.equal(await page.locator(".booking-card h1").textContent(), "预约");
  await context.close();
});

test("a token found only in local storage is dropped and never sent", async () => {
  const context = await newContext(browser, program);
  await context.addInitScript(() => localStorage.setItem("tamrisk.token", "stale-token"));
  const page = await context.newPage();
  const sent = [];
  page.on("request", (r) => r.url().includes("/api/") && sent.push(r.headers()["authorization"] ?? null));
  await page.goto(program.origin + "/?d=2026-03-09");
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  assert.ok(sent.length > 0);
  assert.ok(sent.every((h) => h === null), "no request carries the stale token");
  // The init script runs again on every load, so read what the page left.
  assert.equal(await page.evaluate(() => sessionStorage.getItem("tamrisk.token")), null);
  await context.close();
});

test("address parameters choose the first day, and the go-to-date dialog moves it", async () => {
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/?d=2026-03-09&view=days&n=3&sidebar=false&panel=0");
  const frame = page.locator(".app");
  assert.equal(await frame.getAttribute("data-sidebar"), "false");
  assert.equal(await frame.getAttribute("data-panel"), "false");
  assert.equal(await page.locator(".toolbar-title").textContent(), "三月 2026");
  assert.equal(await page.locator(".tg-col").count(), 3);

  await page.keyboard.press(".");
  const dialog = page.getByRole("dialog", { name: "转到日期" });
  await dialog.locator("input").fill("hello");
  await dialog.getByText("没看懂这句话。", { exact: false }).waitFor();
  await dialog.locator("input").fill("2026-11-05");
  await dialog.getByText("跳到 2026 年 11 月 5 日 周四", { exact: false }).waitFor();
  await dialog.locator("input").press("Enter");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator(".toolbar-title").textContent(), "十一月 2026");

  await page.keyboard.press(".");
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await context.close();
});

test("desktop-only branches run through the shell bridge", async () => {
  const context = await newContext(browser, program);
  await context.addInitScript(() => {
    const calls = [];
    window.__calls = calls;
    window.__TAMRISK_SHELL__ = {
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        return Promise.resolve(cmd === "plugin:event|listen" ? 1 : null);
      },
      transformCallback: () => 7,
      unregisterCallback: () => {},
    };
  });
  const page = await context.newPage();
  await page.goto(program.origin + "/");
  await page.locator(".toolbar-title").waitFor();
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:event|listen"));
  const listen = await page.evaluate(() => window.__calls.find((c) => c.cmd === "plugin:event|listen").args);
  assert.deepEqual(listen, { event: "tamrisk-open-settings", handler: 7 });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "quit" })));
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:window|close"));
  await context.close();

  // In a plain browser the same event does nothing.
  const plain = await newContext(browser, program);
  const browserPage = await plain.newPage();
  await browserPage.goto(program.origin + "/");
  await browserPage.locator(".toolbar-title").waitFor();
  await browserPage.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "quit" })));
  assert.equal(await browserPage.locator(".app").count(), 1);
  await plain.close();
});

test("screenshots of the calendar, light and dark", async () => {
  const folder = screenshotFolder();
  for (const theme of ["light", "dark"]) {
    const context = await newContext(browser, program, { viewport: { width: 1280, height: 800 } });
    await context.addInitScript((t) => localStorage.setItem("tamrisk.theme", t), theme);
    const page = await context.newPage();
    await page.clock.install({ time: new Date("2026-03-11T10:00:00+08:00") });
    await page.goto(program.origin + "/?d=2026-03-09");
    await page.locator(".toolbar-title").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    const file = path.join(folder, `calendar-${theme}.png`);
    await page.screenshot({ path: file });
    console.log("screenshot: " + file);
    await context.close();
  }
});
