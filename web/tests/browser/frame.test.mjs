// The frame around the grids in chromium against the real program: the
// command palette, the theme switch, search with its debounce, the view
// controls and the member switches. One program serves every case.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, newContext, startWithBrowser } from "./harness.mjs";

const at = (text) => new Date(text + "+08:00").getTime();

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

async function open(query, { clock = true, init } = {}) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 800 } });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: at("2026-03-11T10:00:00") });
  await page.goto(program.origin + "/" + query);
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  return { context, page };
}

const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);
// The page applies a theme change on its next render: wait for it, then
// check it is the one named.
async function themeBecomes(page, want, message) {
  await page
    .waitForFunction((w) => document.documentElement.dataset.theme === w, want, { timeout: 5_000 })
    .catch(() => {});
  assert.equal(await theme(page), want, message);
}

test("the command palette filters, skips nothing enabled and runs the chosen command", async () => {
  const { context, page } = await open("?d=2026-03-09");
  await page.getByRole("searchbox", { name: "搜索活动" }).focus();
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "命令面板" });
  await palette.waitFor();
  const field = palette.getByPlaceholder("输入命令…");
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  await field.fill("导航");
  assert.deepEqual(await palette.locator(".palette-label").allTextContents(), [
    "转到日期…",
    "转到今天",
    "左对齐今天",
    "跳到下周",
    "跳到上周",
    "搜索活动",
  ]);
  await field.fill("ics");
  await palette.getByText("没有匹配的命令").waitFor();
  await field.fill("视图");
  await field.press("ArrowDown");
  await field.press("ArrowDown");
  assert.equal(await palette.locator('[aria-selected="true"] .palette-label').textContent(), "显示月视图");
  await field.press("ArrowDown");
  await field.press("ArrowDown");
  assert.equal(await palette.locator('[aria-selected="true"] .palette-label').textContent(), "显示月视图", "stays at the end");
  // The Enter that confirms what an input method composed runs nothing.
  for (const composing of [{ isComposing: true }, { keyCode: 229 }])
    await field.dispatchEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...composing });
  assert.equal(await palette.isVisible(), true, "the palette stays for the composed text");
  await field.press("Enter");
  await palette.waitFor({ state: "detached" });
  await page.locator(".mg").waitFor();

  // With an event selected the selection group leads, and "ics" finds its command.
  const startAt = at("2026-03-10T09:00:00");
  const made = await program.api("POST", "/api/tasks", { title: "周一例会", startAt, endAt: startAt + 3_600_000 });
  assert.equal(made.status, 200);
  await page.keyboard.press("w");
  await page.locator(".tg-chip", { hasText: "周一例会" }).click();
  await page.keyboard.press("Control+k");
  await palette.waitFor();
  assert.equal(await palette.locator(".palette-group").first().textContent(), "活动（已选 1 条）");
  await palette.getByPlaceholder("输入命令…").fill("ics");
  assert.deepEqual(await palette.locator(".palette-label").allTextContents(), ["导出 / 订阅日历（ICS）…"]);
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "detached" });
  await context.close();
});

// What is typed the moment a dialog shows goes into its field, and not to the
// page's own keys ("m" is the month view): the field has the focus as soon
// as the dialog is on the page. The page's clock is held, so no later frame
// comes to give it the focus.
test("keys typed as soon as the palette or the go-to-date dialog shows go into its field", async () => {
  const { context, page } = await open("?d=2026-03-09&view=days&n=3");
  await page.clock.pauseAt(at("2026-03-11T11:00:00"));
  const WAYS = [
    ["命令面板", "Control+k", "输入命令…"],
    ["转到日期", ".", null],
  ];
  for (const [name, key, placeholder] of WAYS) {
    await page.keyboard.press(key);
    const dialog = page.getByRole("dialog", { name });
    await dialog.waitFor();
    await page.keyboard.type("mw");
    const field = placeholder ? dialog.getByPlaceholder(placeholder) : dialog.locator("input");
    assert.equal(await field.inputValue(), "mw", name);
    assert.equal(await page.locator(".tg-col").count(), 3, `${name}: the view stays`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  await context.close();
});

test("the theme switch: the shortcut stores a theme, the dialog returns to following the system", async () => {
  const { context, page } = await open("?d=2026-03-09", { clock: false });
  await page.emulateMedia({ colorScheme: "light" });
  await themeBecomes(page, "light");
  await page.keyboard.press("Control+Shift+L");
  await themeBecomes(page, "dark");
  assert.equal(await page.evaluate(() => localStorage.getItem("tamrisk.theme")), "dark");
  assert.equal(await page.evaluate(() => document.documentElement.style.colorScheme), "dark");

  await page.keyboard.press("Control+k");
  await page.getByPlaceholder("输入命令…").fill("主题");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "设置主题" });
  await dialog.waitFor();
  assert.equal(await dialog.locator('[aria-pressed="true"]').textContent(), "✓深色模式Ctrl Shift L");
  await dialog.getByRole("button", { name: /自动/ }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("tamrisk.theme")), "auto");
  await themeBecomes(page, "light");
  // Following the system: it turns dark without a reload.
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await page.keyboard.press("Control+Shift+L");
  await themeBecomes(page, "light");
  await page.emulateMedia({ colorScheme: "dark" });
  assert.equal(await theme(page), "light", "a stored choice stops following the system");
  await context.close();
});

test("search waits 150 ms after the last key and then asks once", async () => {
  const startAt = at("2026-03-12T15:00:00");
  await program.api("POST", "/api/tasks", { title: "预算评审", note: "第二季度", startAt, endAt: startAt + 1_800_000 });
  await program.api("POST", "/api/tasks", { title: "预算草稿" });
  const { context, page } = await open("?d=2026-03-09");
  const searches = [];
  page.on("request", (r) => r.url().includes("/api/search") && searches.push(new URL(r.url()).searchParams.get("q")));
  const box = page.getByRole("searchbox", { name: "搜索活动" });
  await box.click();
  await page.locator(".search-panel").getByText("在上方输入关键词，搜标题和备注").waitFor();
  // The page's clock stands still while the keys go in, so a slow machine
  // cannot spread them past the wait.
  await page.clock.pauseAt(at("2026-03-11T11:00:00"));
  await box.pressSequentially("团建");
  await page.clock.runFor(100);
  assert.deepEqual(searches, [], "not yet: the last key was under 150 ms ago");
  await page.clock.runFor(100);
  await page.getByText("没有匹配「团建」的活动").waitFor();
  assert.deepEqual(searches, ["团建"]);

  await box.fill("预算");
  await page.clock.runFor(200);
  const rows = page.locator(".search-row");
  await rows.nth(1).waitFor();
  const lines = await rows.locator(".task-row-sub").allTextContents();
  assert.deepEqual(lines.sort(), ["3 月 12 日 周四 15:00 – 15:30 · 第二季度", "未安排时间"]);
  assert.deepEqual(searches, ["团建", "预算"]);

  // Escape clears the query; the back button leaves search.
  await box.press("Escape");
  assert.equal(await box.inputValue(), "");
  await page.getByRole("button", { name: "返回" }).click();
  await page.locator(".task-list-panel").waitFor();
  await context.close();
});

test("keys outside fields page, switch views and toggle the panels; inside fields they type", async () => {
  const { context, page } = await open("?d=2026-03-09");
  const title = page.locator(".toolbar-title");
  await page.keyboard.press("j");
  await page.keyboard.press("j");
  await page.keyboard.press("j");
  await page.keyboard.press("j");
  assert.equal(await title.textContent(), "四月 2026");
  await page.keyboard.press("k");
  await page.keyboard.press("t");
  assert.equal(await title.textContent(), "三月 2026");
  await page.keyboard.press("1");
  assert.equal(await page.locator(".tg-col").count(), 1);
  const search = page.getByRole("searchbox", { name: "搜索活动" });
  await search.focus();
  await page.keyboard.type("k?m");
  assert.equal(await search.inputValue(), "k?m");
  assert.equal(await page.locator(".tg-col").count(), 1, "m typed into the field switched nothing");
  await search.press("Escape");
  await page.locator(".tg-dayhead").click();
  await page.keyboard.press("m");
  await page.locator(".mg").waitFor();
  const frame = page.locator(".app");
  await page.keyboard.press("\\");
  assert.equal(await frame.getAttribute("data-panel"), "false");
  await page.keyboard.press("Control+\\");
  assert.equal(await frame.getAttribute("data-sidebar"), "false");
  await context.close();
});

test("the day stepper walks the day, days and week views within 1 to 14", async () => {
  const { context, page } = await open("?d=2026-03-09&view=day");
  const less = page.getByRole("button", { name: /^减少一天/ });
  const more = page.getByRole("button", { name: /^增加一天/ });
  assert.ok(await less.isDisabled());
  await more.click();
  assert.equal(await page.locator(".view-trigger").textContent(), "2 天 ▾");
  for (let i = 0; i < 5; i++) await more.click();
  assert.equal(await page.locator(".view-trigger").textContent(), "周 ▾");
  await more.click();
  assert.equal(await page.locator(".view-trigger").textContent(), "8 天 ▾");
  for (let i = 0; i < 6; i++) await more.click();
  assert.equal(await page.locator(".tg-col").count(), 14);
  assert.ok(await more.isDisabled());

  await page.locator(".view-trigger").click();
  await page.getByRole("menuitem", { name: /天数/ }).hover();
  const field = page.locator(".days-input");
  await field.fill("5");
  await page.getByRole("button", { name: "就用 5 天" }).waitFor();
  await field.fill("40");
  await page.getByRole("button", { name: "就用 14 天" }).waitFor();
  await field.fill("1");
  await field.blur();
  assert.equal(await field.inputValue(), "2");
  await page.getByRole("button", { name: "就用 2 天" }).click();
  assert.equal(await page.locator(".tg-col").count(), 2);
  await context.close();
});

test("member switches hide their events; the member menu shows only one member", async () => {
  const members = (await program.api("GET", "/api/members")).json.filter((m) => !m.deleted);
  assert.ok(members.length >= 2, "the demo data brings members");
  const [first, second] = members;
  const startAt = at("2026-03-19T11:00:00");
  await program.api("POST", "/api/tasks", { title: "一号的活", startAt, endAt: startAt + 3_600_000, assigneeId: first.id });
  await program.api("POST", "/api/tasks", { title: "二号的活", startAt, endAt: startAt + 3_600_000, assigneeId: second.id });
  const { context, page } = await open("?d=2026-03-16");
  const chip = (text) => page.locator(".tg-chip", { hasText: text });
  await chip("一号的活").waitFor();
  const row = page.locator(".member-list li", { hasText: first.displayName }).first();
  await row.getByRole("switch").click();
  await chip("一号的活").waitFor({ state: "detached" });
  assert.equal(await chip("二号的活").count(), 1);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("tamrisk.hiddenMembers"))), [first.id]);

  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: "只看他的日程" }).click();
  await chip("一号的活").waitFor();
  assert.equal(await chip("二号的活").count(), 0);
  const hidden = await page.evaluate(() => JSON.parse(localStorage.getItem("tamrisk.hiddenMembers")));
  assert.ok(!hidden.includes(first.id) && hidden.includes(second.id));
  await context.close();
});

// A press at (x, y) moved 2 px and then 10 px, which starts a window drag
// once it has moved 3 px; waits until the shell was asked to drag.
async function dragWindowFrom(page, x, y) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 2, y);
  await page.mouse.move(x + 10, y);
  await page.mouse.up();
  await page.waitForFunction(() => window.__calls.includes("plugin:window|start_dragging"));
}

test("in the desktop window the title bar drives the window through the shell", async () => {
  const { context, page } = await open("?d=2026-03-09", {
    init: () => {
      const calls = [];
      window.__calls = calls;
      window.__TAMRISK_SHELL__ = {
        invoke: (cmd) => {
          calls.push(cmd);
          return Promise.resolve(cmd === "plugin:window|is_maximized" ? calls.filter((c) => c.endsWith("toggle_maximize")).length % 2 === 1 : null);
        },
        transformCallback: () => 1,
      };
    },
  });
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--titlebar-ctls-w")), "138px");
  await page.getByRole("button", { name: "最大化" }).click();
  await page.getByRole("button", { name: "向下还原" }).waitFor();
  await page.getByRole("button", { name: "最小化" }).click();
  // A drag of the bar's free part starts a window drag once it has moved 3 px.
  const bar = await page.locator(".titlebar-drag").boundingBox();
  await dragWindowFrom(page, bar.x + 20, bar.y + 10);
  const calls = await page.evaluate(() => window.__calls.filter((c) => c.startsWith("plugin:window|") && c !== "plugin:window|is_maximized"));
  // Maximised when the drag began: restored first, then dragged.
  assert.deepEqual(calls, ["plugin:window|toggle_maximize", "plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|start_dragging"]);
  await context.close();

  // A plain browser has no window buttons.
  const plain = await open("?d=2026-03-09");
  assert.equal(await plain.page.getByRole("button", { name: "最小化" }).count(), 0);
  assert.equal(await plain.page.evaluate(() => document.documentElement.style.getPropertyValue("--titlebar-ctls-w")), "0px");
  await plain.context.close();
});

test("the right panel's drag strip moves the desktop window like the title bar", async () => {
  const { context, page } = await open("?d=2026-03-09", {
    init: () => {
      window.__calls = [];
      window.__TAMRISK_SHELL__ = {
        invoke: (cmd) => {
          window.__calls.push(cmd);
          return Promise.resolve(cmd === "plugin:window|is_maximized" ? false : null);
        },
        transformCallback: () => 1,
      };
    },
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const strip = await page.locator(".right-panel .drag-strip").boundingBox();
  await dragWindowFrom(page, strip.x + 40, strip.y + 8);
  await page.mouse.dblclick(strip.x + 40, strip.y + 8);
  await page.waitForFunction(() => window.__calls.includes("plugin:window|toggle_maximize"));
  assert.deepEqual(errors, []);
  await context.close();
});

test("the title bar carries no account button", async () => {
  const { context, page } = await open("?d=2026-03-09");
  assert.equal(await page.locator(".titlebar").getByRole("button", { name: /创建账号|退出登录/ }).count(), 0);
  assert.equal(await page.locator("button.account").count(), 0);
  await context.close();
});

test("the grid's gutter names the offset of the browser's own zone", async () => {
  for (const [timezoneId, query, text] of [
    ["Asia/Shanghai", "?d=2026-03-09", "GMT+8"],
    ["America/New_York", "?d=2026-03-09", "GMT-4"],
    ["America/New_York", "?d=2026-02-09", "GMT-5"],
    ["Asia/Kolkata", "?d=2026-03-09", "GMT+5:30"],
    ["UTC", "?d=2026-03-09&view=day", "GMT+0"],
  ]) {
    const context = await newContext(browser, program, { viewport: { width: 1280, height: 800 }, timezoneId });
    const page = await context.newPage();
    await page.goto(program.origin + "/" + query);
    await page.locator(".tg-head .tg-gutter-cell").waitFor();
    assert.equal(await page.locator(".tg-head .tg-gutter-cell span").first().textContent(), text, timezoneId + " " + query);
    await context.close();
  }
});

test("stepping to the week view and back to the days view keeps the count stepped to", async () => {
  const { context, page } = await open("?d=2026-03-09&view=days&n=8");
  await page.getByRole("button", { name: /^减少一天/ }).click();
  assert.equal(await page.locator(".view-trigger").textContent(), "周 ▾");
  await page.locator(".view-trigger").click();
  await page.getByRole("menuitem", { name: /天数/ }).hover();
  await page.getByRole("button", { name: "就用 7 天" }).click();
  assert.equal(await page.locator(".tg-col").count(), 7);
  await context.close();
});

test("Escape closes the command palette wherever the focus is", async () => {
  const { context, page } = await open("?d=2026-03-09");
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "命令面板" });
  await palette.waitFor();
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "detached" });
  await context.close();
});

test("wheeling the month by one and a half rows pages two weeks", async () => {
  const { context, page } = await open("?d=2026-03-11&view=month");
  const grid = page.locator(".mg-rows");
  const rowHeight = (await page.locator(".mg-row").first().boundingBox()).height;
  const box = await grid.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, rowHeight);
  await page.mouse.wheel(0, rowHeight / 2);
  await page.clock.runFor(200);
  await page.locator(`.mg-cell[data-selected="true"][data-date="${at("2026-03-25T00:00:00")}"]`).waitFor();
  const first = await page.locator(".mg-cell").first().getAttribute("data-date");
  assert.equal(Number(first), at("2026-03-15T00:00:00"), "the grid begins two weeks later");
  const shift = await page.locator(".mg-rows-inner").evaluate((el) => el.style.transform);
  const moved = Number(/translateY\((-?[\d.]+)px\)/.exec(shift)[1]);
  assert.ok(Math.abs(moved - rowHeight / 2) < 0.01, "the half row left over stays: " + shift);
  // Paging by month afterwards follows the new month again.
  // The grid that begins on 15 March shows the 29th too: wait for the grid to begin there.
  await page.keyboard.press("j");
  await page.waitForFunction((d) => document.querySelector(".mg-cell")?.getAttribute("data-date") === String(d),
    at("2026-03-29T00:00:00"));
  assert.equal(Number(await page.locator(".mg-cell").first().getAttribute("data-date")), at("2026-03-29T00:00:00"));
  await context.close();
});

test("the avatar menu opens the palette, and its search row the search panel", async () => {
  const { context, page } = await open("?d=2026-03-09");
  const avatar = page.locator(".avatar-button");
  await avatar.click();
  await page.getByRole("menuitem", { name: /命令菜单…/ }).click();
  await page.getByRole("dialog", { name: "命令面板" }).waitFor();
  await page.keyboard.press("Escape");
  await avatar.click();
  await page.getByRole("menuitem", { name: /搜索活动/ }).click();
  await page.locator(".search-panel").waitFor();
  await context.close();
});

test("a tooltip with its key caps shows 420 ms after the pointer enters and goes on leave", async () => {
  const { context, page } = await open("?d=2026-03-09");
  const toggle = page.getByRole("button", { name: "隐藏侧边栏" });
  // Time stands still but for the steps the test makes.
  await page.clock.pauseAt(at("2026-03-11T11:00:00"));
  await toggle.hover();
  await page.clock.runFor(400);
  assert.equal(await page.getByRole("tooltip").count(), 0);
  await page.clock.runFor(40);
  const tip = page.getByRole("tooltip");
  await tip.waitFor();
  assert.equal(await tip.textContent(), "隐藏侧边栏Ctrl\\");
  await page.mouse.move(600, 600);
  await tip.waitFor({ state: "detached" });
  await context.close();
});
