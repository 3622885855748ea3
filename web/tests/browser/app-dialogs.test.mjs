// The dialogs the calendar's root opens, in chromium against the real
// program: calendar subscriptions over a feed served by the test, the plan
// review over a plan an agent proposed, the agent-joined notice and the two
// help dialogs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { closeAll, screenshotFolder, signedInContext, startWithBrowser } from "./harness.mjs";

let program;
let browser;
let token;
before(async () => ({ program, browser, token } = await startWithBrowser({ owner: true })));
after(() => closeAll(browser, program));

const at = (text) => new Date(text + "+08:00").getTime();
const open = (page, what) => page.evaluate((d) => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: d })), what);

async function calendarPage(options = {}) {
  const context = await signedInContext(browser, program, token, { viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  return { context, page };
}

// The program refuses feeds on loopback and link-local addresses, so the
// feed is served on this machine's first network address.
function networkAddress() {
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list ?? []) if (a.family === "IPv4" && !a.internal) return a.address;
  return null;
}

const FEED = [
  "BEGIN:VCALENDAR",
  "VERSION:2.0",
  "PRODID:-//test//feed//EN",
  "BEGIN:VEVENT",
  "UID:one@test",
  "DTSTART:20260316T020000Z",
  "DTEND:20260316T030000Z",
  "SUMMARY:订阅来的会",
  "END:VEVENT",
  "BEGIN:VEVENT",
  "UID:two@test",
  "DTSTART:20260317T020000Z",
  "DTEND:20260317T030000Z",
  "SUMMARY:订阅来的课",
  "END:VEVENT",
  "END:VCALENDAR",
  "",
].join("\r\n");

test("subscribing to a feed pulls its events, syncs again and unsubscribes with them", async (t) => {
  const host = networkAddress();
  if (!host) return t.skip("this machine has no network address to serve the feed on");
  const feed = http.createServer((req, res) => {
    if (req.url.startsWith("/cal.ics")) {
      res.writeHead(200, { "content-type": "text/calendar; charset=utf-8" });
      res.end(FEED);
    } else {
      res.writeHead(404);
      res.end("missing");
    }
  });
  await new Promise((r) => feed.listen(0, host, r));
  const base = `http://${host}:${feed.address().port}`;
  try {
    const { context, page } = await calendarPage();
    await page.goto(program.origin + "/?d=2026-03-16");
    await page.locator(".toolbar-title").waitFor();
    await open(page, "sources");
    const dialog = page.getByRole("dialog", { name: "日历账号" });
    await dialog.getByText("还没有订阅任何日历。").waitFor();
    const address = dialog.getByRole("textbox", { name: "ICS 地址" });
    const name = dialog.getByRole("textbox", { name: "备注名" });

    // A first sync that fails keeps the fields; the source shows at the next load.
    await address.fill(base + "/gone.ics");
    await name.fill("坏的");
    await dialog.getByRole("button", { name: "订阅" }).click();
    await dialog.locator(".dlg-error", { hasText: /^出错了：/ }).waitFor();
    assert.equal(await address.inputValue(), base + "/gone.ics");
    assert.equal(await name.inputValue(), "坏的");

    await address.fill(base + "/cal.ics?user=me&key=s3cret");
    await name.fill("  学校  ");
    await address.press("Enter");
    await dialog.getByText("已订阅，本次拉回 2 条活动").waitFor();
    // The calendar behind the dialog shows what was pulled.
    const pulled = page.locator(".tg-chip", { hasText: "订阅来的会" });
    await pulled.waitFor();
    assert.equal(await address.inputValue(), "");
    const row = dialog.locator(".source-row", { hasText: "学校" });
    await row.waitFor();
    assert.equal(await dialog.locator(".source-row").count(), 2);
    assert.equal(await row.locator(".source-url").textContent(), base + "/cal.ics?user=•••&key=•••");
    assert.doesNotMatch(await dialog.textContent(), /s3cret/);

    await row.getByRole("button", { name: "同步" }).click();
    await dialog.getByText("同步完成：新增 0、更新 ", { exact: false }).waitFor();
    assert.match(await dialog.locator(".dlg-message").textContent(), /（共看到 2 条）$/);

    await row.getByRole("button", { name: "取消订阅" }).click();
    await row.getByText("从它拉进来的活动也会一起删掉").waitFor();
    await row.getByRole("button", { name: "取消订阅并删除" }).click();
    await dialog.getByText("已取消订阅「学校」，同时删掉了从它拉进来的 2 条活动").waitFor();
    await row.waitFor({ state: "detached" });
    await pulled.waitFor({ state: "detached" });
    assert.equal(await dialog.locator(".source-row").count(), 1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await context.close();
  } finally {
    feed.close();
  }
});

async function agentToken(label) {
  const made = await program.api("POST", "/api/agents/invite-code", { label, scopes: ["read", "tasks:write", "me:write"] }, token);
  assert.equal(made.status, 200, JSON.stringify(made.json));
  const redeemed = await program.api("POST", "/api/agent/redeem", { code: made.json.code });
  assert.equal(redeemed.status, 200, JSON.stringify(redeemed.json));
  return redeemed.json.token;
}

async function propose(agent, title, items) {
  const made = await program.api("POST", "/api/agent/plan", { title, items }, agent);
  assert.equal(made.status, 200, JSON.stringify(made.json));
  return made.json.id;
}

async function titlesOn(day) {
  const from = at(day + "T00:00:00");
  const list = await program.api("GET", `/api/tasks?from=${from}&to=${from + 86_400_000}`, undefined, token);
  return list.json.map((x) => x.title).sort();
}

test("the plan review shows an agent's plan, moves an item, applies it and undoes it", async () => {
  await program.api("POST", "/api/tasks", { title: "例会", startAt: at("2026-03-18T10:00:00"), endAt: at("2026-03-18T11:00:00") }, token);
  const agent = await agentToken("排程助手");
  const id = await propose(agent, "周三的安排", [
    { title: "写周报", startAt: at("2026-03-18T10:30:00"), endAt: at("2026-03-18T11:30:00") },
    { title: "健身", startAt: at("2026-03-18T18:00:00"), endAt: at("2026-03-18T19:15:00") },
  ]);
  const { context, page } = await calendarPage();
  const moves = [];
  page.on("request", (r) => r.url().endsWith(`/api/plans/${id}/move`) && moves.push(r.postDataJSON()));
  await page.goto(program.origin + "/?d=2026-03-18");
  const review = page.getByRole("dialog", { name: "确认 agent 排的日程" });
  await review.waitFor();
  assert.match(await review.locator(".plan-head").textContent(), / 给你排了一版日程$/);
  assert.equal(await review.locator(".plan-title").textContent(), "周三的安排");
  assert.equal(await review.locator(".plan-count").textContent(), "2 项");
  await review.getByText("有 1 处时间冲突，改一下再应用。").waitFor();
  await review.getByText("与「例会」重叠").waitFor();
  await review.getByText("75 分钟").waitFor();
  const file = path.join(screenshotFolder(), "plan-review.png");
  await page.screenshot({ path: file });
  console.log("screenshot: " + file);

  // The review has no way out but a decision.
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.equal(await review.count(), 1);

  const time = review.getByLabel("「写周报」开始时间");
  assert.equal(await time.inputValue(), "10:30");
  await time.fill("");
  await time.press("Enter");
  await time.fill("08:15");
  await time.press("Enter");
  await review.locator(".plan-conflicts").waitFor({ state: "detached" });
  assert.deepEqual(moves, [{ index: 0, startAt: at("2026-03-18T08:15:00") }], "an empty field sends nothing");
  assert.equal(await time.inputValue(), "08:15");

  await review.getByRole("button", { name: "应用这版计划" }).click();
  await review.waitFor({ state: "detached" });
  const toast = page.locator(".plan-toast");
  await toast.getByText("已应用 2 项活动").waitFor();
  assert.deepEqual(await titlesOn("2026-03-18"), ["例会", "健身", "写周报"].sort());
  await toast.getByRole("button", { name: "撤销" }).click();
  await toast.waitFor({ state: "detached" });
  assert.deepEqual(await titlesOn("2026-03-18"), ["例会"]);

  // The agent that redeemed its code just now is announced to the owner once.
  const notice = page.locator(".agent-joined");
  await notice.getByText("已接入系统").waitFor();
  await notice.getByRole("button", { name: "知道了" }).click();
  await notice.waitFor({ state: "detached" });
  assert.ok(Number(await page.evaluate(() => localStorage.getItem("tamrisk.agentJoinedAck"))) > 0);
  await page.reload();
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  assert.equal(await notice.count(), 0, "an acknowledged agent is not announced again");
  await context.close();
});

test("with the page hidden a new plan raises one notification however often it is polled", async () => {
  const agent = await agentToken("夜班助手");
  const { context, page } = await calendarPage();
  await context.addInitScript(() => {
    window.__notes = [];
    Object.defineProperty(document, "visibilityState", { get: () => "hidden" });
    window.__TAMRISK_SHELL__ = {
      invoke: (cmd) => Promise.resolve(cmd === "plugin:event|listen" ? 1 : null),
      transformCallback: () => 1,
      unregisterCallback: () => {},
    };
    window.Notification = class {
      static permission = "granted";
      constructor(title, options) {
        window.__notes.push([title, options.body]);
      }
    };
  });
  await page.clock.install({ time: new Date("2026-03-18T09:00:00+08:00") });
  await page.goto(program.origin + "/?d=2026-03-19");
  await page.locator(".toolbar-title").waitFor();
  await propose(agent, "周四", [{ title: "复盘", startAt: at("2026-03-19T15:00:00"), endAt: at("2026-03-19T16:00:00") }]);
  for (let i = 0; i < 3; i++) await page.clock.runFor(4_500);
  await page.getByRole("dialog", { name: "确认 agent 排的日程" }).waitFor();
  await page.clock.runFor(9_000);
  const notes = await page.evaluate(() => window.__notes);
  assert.equal(notes.length, 1, JSON.stringify(notes));
  assert.match(notes[0][0], / 排好了一版日程$/);
  assert.equal(notes[0][1], "1 项 · 回 Tamrisk 确认");
  await page.getByRole("button", { name: "丢弃" }).click();
  await page.getByRole("dialog", { name: "确认 agent 排的日程" }).waitFor({ state: "detached" });
  assert.equal((await program.api("GET", "/api/plans/pending", undefined, token)).json.plans.length, 0);
  await context.close();
});

test("the sources dialog's hint names the port this server listens on", async () => {
  const { context, page } = await calendarPage();
  await page.goto(program.origin + "/");
  await page.locator(".toolbar-title").waitFor();
  await open(page, "sources");
  const dialog = page.getByRole("dialog", { name: "日历账号" });
  const port = new URL(program.origin).port;
  await dialog.getByText("http://<局域网IP>:" + port + "/api/export.ics", { exact: true }).waitFor();
  await context.close();
});

test("the shortcuts and about dialogs open from the page's open event and close", async () => {
  const { context, page } = await calendarPage();
  await page.goto(program.origin + "/");
  await page.locator(".toolbar-title").waitFor();
  await open(page, "shortcuts");
  const shortcuts = page.getByRole("dialog", { name: "键盘快捷键" });
  await shortcuts.waitFor();
  assert.deepEqual(await shortcuts.locator("h3").allTextContents(), ["日历视图", "日历导航", "活动", "通用"]);
  assert.equal(await shortcuts.locator(".shortcut-row").count(), 17);
  const switchTheme = shortcuts.locator(".shortcut-row", { hasText: "切换深色 / 浅色" });
  assert.deepEqual(await switchTheme.locator("kbd").allTextContents(), ["Ctrl", "Shift", "L"]);
  await page.keyboard.press("Escape");
  await shortcuts.waitFor({ state: "detached" });

  await open(page, "about");
  const about = page.getByRole("dialog", { name: "关于 Tamrisk" });
  await about.getByText("版本 0.1.0").waitFor();
  await about.getByText('活动里就有文档和文件 —— 不用再换个软件"开始协作"。').waitFor();
  await about.getByRole("button", { name: "关闭" }).click();
  await about.waitFor({ state: "detached" });
  await open(page, "about");
  await about.waitFor();
  await page.locator(".scrim").click({ position: { x: 5, y: 5 } });
  await about.waitFor({ state: "detached" });
  await context.close();
});

test("adding a tamrisker from the sidebar reloads the members once the dialog reports the add", async () => {
  const { context, page } = await calendarPage();
  const seen = [];
  page.on("request", (r) => seen.push(r.method() + " " + new URL(r.url()).pathname));
  await page.goto(program.origin + "/?d=2026-03-16");
  await page.locator(".toolbar-title").waitFor();
  // The loads of the start (before and after the gate's check) are over.
  await page.waitForLoadState("networkidle");
  await page.getByRole("button", { name: "＋ 添加 tamrisker" }).click();
  const dialog = page.getByRole("dialog", { name: "添加 tamrisker" });
  const field = dialog.getByRole("textbox", { name: "对方的邮箱" });
  await field.fill("colleague@example.com");
  await field.press("Enter");
  await dialog.locator(".dlg-result").waitFor();
  const reloadedAfterAdd = () => seen.slice(seen.indexOf("POST /api/members/invite")).includes("GET /api/members");
  for (const until = Date.now() + 15_000; !reloadedAfterAdd(); ) {
    assert.ok(Date.now() < until, "the members are loaded again after the add: " + seen.join(", "));
    await page.waitForTimeout(50);
  }
  await context.close();
});
