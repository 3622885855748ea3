// The settings dialog in chromium against the real program: the sections
// open and save, the owner manages people, accounts and agent tokens, and
// an editor and a viewer see none of the owner's administration.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { closeAll, newContext, removeFolder, screenshotFolder, startProgram, startWithBrowser } from "./harness.mjs";

let program;
let browser;
let owner;
before(async () => ({ program, browser, token: owner } = await startWithBrowser({ owner: true })));
after(() => closeAll(browser, program));

// A page signed in with the given session token (none: signed out).
async function signedInPage(token, options = {}) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 800 }, ...options });
  if (token) await context.addInitScript((t) => sessionStorage.setItem("tamrisk.token", t), token);
  const page = await context.newPage();
  await page.goto(program.origin + "/");
  await page.locator(".toolbar-title").waitFor();
  return { context, page };
}

async function openSettings(page, section = "general", how = "settings") {
  await page.evaluate((d) => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: d })), how);
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.waitFor();
  await dialog.locator(`.settings-nav-item[data-section="${section}"]`).click();
  return dialog.locator(`.settings-section[data-section="${section}"]`);
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

async function newAccount(email, name, role) {
  const invite = await program.api("POST", "/api/invites", { email }, owner);
  assert.equal(invite.status, 200, JSON.stringify(invite.json));
  const joined = await program.api("POST", "/api/auth/accept", {
    code: invite.json.code,
    email,
    displayName: name,
    password: "another-horse",
  });
  assert.equal(joined.status, 200, JSON.stringify(joined.json));
  if (role === "viewer") {
    const set = await program.api("PATCH", `/api/users/${joined.json.user.id}/role`, { role }, owner);
    assert.equal(set.status, 200);
  }
  return joined.json.token;
}

test("the general, notification, calendar and about sections save what they change", async () => {
  const { context, page } = await signedInPage(owner);
  const general = await openSettings(page, "general");
  const dialog = page.getByRole("dialog", { name: "设置" });

  await general.getByRole("switch").first().uncheck();
  assert.equal(JSON.parse(await stored(page, "tamrisk.calViewPrefs")).showWeekends, false);
  await general.getByLabel("该周始于").selectOption({ label: "周一" });
  await general.getByLabel("小时高度").selectOption({ label: "60px" });
  const prefs = JSON.parse(await stored(page, "tamrisk.calViewPrefs"));
  assert.deepEqual(prefs, { weekNumbers: true, showWeekends: false, weekStart: 1, hourHeight: 60 });

  await general.getByRole("radio", { name: "深色模式" }).click();
  // The page applies the theme on its next render.
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark", null, { timeout: 5_000 }).catch(() => {});
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  assert.equal(await stored(page, "tamrisk.theme"), "dark");
  await general.getByRole("radio", { name: "浅色模式" }).click();

  await general.getByLabel("会议窗口").selectOption({ label: "会前 12 小时" });
  assert.equal(await stored(page, "tamrisk.meetingWindowHours"), "12");
  await general.getByText("接下来 12 小时内有", { exact: false }).waitFor();

  const notify = await openSettings(page, "notify");
  await notify.getByText("权限：网页版没有系统通知（要到桌面端里试）").waitFor();
  await notify.getByRole("button", { name: "发一条测试通知" }).click();
  await notify.getByText("⚠️ 网页版没有系统通知 —— 要在桌面端里点这个按钮").waitFor();
  await notify.getByText("权限：网页版没有系统通知（要到桌面端里试）").waitFor();
  await notify.getByRole("switch", { name: "开始前提醒" }).click();
  assert.equal(await notify.getByRole("switch", { name: "开始前提醒" }).textContent(), "已关闭");
  assert.ok(await notify.getByLabel("开始前提醒提前量").isDisabled(), "the lead waits while reminders are off");
  await notify.getByLabel("会议开始前提前量").selectOption({ label: "提前 15 分钟" });
  assert.deepEqual(JSON.parse(await stored(page, "tamrisk.notifyPrefs")), {
    eventOn: false,
    eventLead: 5,
    meetingOn: true,
    meetingLead: 15,
  });

  const calendar = await openSettings(page, "calendar");
  await calendar.getByText("还没有订阅任何日历。").waitFor();
  await dialog.getByText("还没有订阅", { exact: true }).waitFor();

  const about = await openSettings(page, "about");
  await about.getByRole("button", { name: "检查更新" }).click();
  await about.getByText("检查更新只在桌面应用里能用（浏览器里没有更新器）").waitFor();
  assert.equal(await about.locator(".update-detail").getAttribute("data-state"), "error");
  await about.getByText("账号林主人（owner@example.com）").waitFor();

  // Escape closes; the meeting link opens the general section; a press
  // outside the panel closes too.
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings-meeting" })));
  await dialog.locator('.settings-nav-item[data-section="general"][aria-current="page"]').waitFor();
  await page.mouse.click(10, 10);
  await dialog.waitFor({ state: "detached" });

  // What was saved holds after a reload.
  await page.reload();
  await page.locator(".toolbar-title").waitFor();
  const again = await openSettings(page, "general");
  assert.equal(await again.getByRole("switch").first().isChecked(), false);
  assert.equal(await again.getByLabel("会议窗口").inputValue(), "12");
  await context.close();
});

test("in desktop mode the update check shows what the shell answers", async () => {
  const cases = [
    [{ reject: "Linux 版由系统的软件包更新，不在程序里自动更新" }, "Linux 版由系统的软件包更新，不在程序里自动更新", "error"],
    [{ answer: null }, "已经是最新版本", "latest"],
  ];
  for (const [shell, text, state] of cases) {
    const context = await newContext(browser, program);
    await context.addInitScript((s) => {
      window.__TAMRISK_SHELL__ = {
        invoke: (cmd) => {
          if (cmd === "plugin:updater|check") return "reject" in s ? Promise.reject(new Error(s.reject)) : Promise.resolve(s.answer);
          return Promise.resolve(cmd === "plugin:event|listen" ? 1 : null);
        },
        transformCallback: () => 1,
      };
    }, shell);
    await context.addInitScript((t) => sessionStorage.setItem("tamrisk.token", t), owner);
    const page = await context.newPage();
    await page.goto(program.origin + "/");
    await page.locator(".toolbar-title").waitFor();
    const about = await openSettings(page, "about");
    await about.getByRole("button", { name: "检查更新" }).click();
    await about.getByText(text).waitFor();
    assert.equal(await about.locator(".update-detail").getAttribute("data-state"), state);
    assert.ok(await about.getByRole("button", { name: "检查更新" }).isEnabled());
    await context.close();
  }
});

test("the owner manages members, invitation codes and roles", async () => {
  const editorToken = await newAccount("editor@example.com", "小编", "editor");
  assert.ok(editorToken);
  const { context, page } = await signedInPage(owner);
  const profile = await openSettings(page, "profile");

  // A new person, renamed, recoloured, then deleted after the impact question.
  await profile.getByLabel("新 tamrisker 的名字").fill("  小王 ");
  await profile.getByRole("button", { name: "加人", exact: true }).click();
  const row = profile.locator('.member-row[data-name="小王"]');
  await row.waitFor();
  assert.equal(await profile.getByLabel("新 tamrisker 的名字").inputValue(), "");
  const memberId = await row.getAttribute("data-member-id");
  const member = async () => (await program.api("GET", "/api/members", undefined, owner)).json.find((m) => m.id === memberId);

  const name = row.getByLabel("名字");
  await name.fill("小王二");
  await name.press("Escape");
  assert.equal(await name.inputValue(), "小王");
  assert.equal((await member()).displayName, "小王", "escape sends nothing");
  await name.fill("小王三");
  await name.press("Enter");
  await profile.locator('.member-row[data-name="小王三"]').waitFor();
  assert.equal((await member()).displayName, "小王三");

  const renamed = profile.locator(`.member-row[data-member-id="${memberId}"]`);
  await renamed.getByTitle("改颜色").click();
  await renamed.getByTitle("#985DF6").click();
  await renamed.locator(".member-palette").waitFor({ state: "detached" });
  assert.equal((await member()).color.toUpperCase(), "#985DF6");

  await renamed.getByTitle("删掉这个 tamrisker").click();
  const confirm = profile.getByRole("alertdialog");
  await confirm.getByText("删掉「小王三」？他名下没有活动，删掉不会有别的影响。").waitFor();
  await confirm.getByRole("button", { name: "算了" }).click();
  assert.equal((await member()).deleted, false);
  await renamed.getByTitle("删掉这个 tamrisker").click();
  await confirm.getByRole("button", { name: "删掉" }).click();
  await renamed.waitFor({ state: "detached" });
  assert.equal((await member()).deleted, true);

  // Invitation codes: made with and without an address, then one revoked.
  const invites = profile.locator(".invites-block");
  await invites.getByLabel("发给谁（可留空）").fill(" friend@example.com ");
  await invites.getByRole("button", { name: "生成" }).click();
  const first = invites.locator(".invite-row").first();
  await first.getByText("可用 · friend@example.com").waitFor();
  const code = await first.locator(".invite-code").textContent();
  assert.match(code, /^[0-9a-f]{64}$/);
  // The editor's code, used when the account was made, reads as used and
  // cannot be revoked.
  const used = invites.locator(".invite-row", { hasText: "已使用" });
  await used.waitFor();
  assert.equal(await used.getByRole("button", { name: "作废" }).count(), 0);
  await first.getByRole("button", { name: "作废" }).click();
  await invites.locator(".invite-code", { hasText: code }).waitFor({ state: "detached" });
  const left = (await program.api("GET", "/api/invites", undefined, owner)).json.invites;
  assert.ok(!left.some((i) => i.code === code), "the revoked code is gone on the server");

  // Roles: the editor is shown as 可编辑 and becomes a viewer.
  const users = profile.locator(".users-block");
  const editorRow = users.locator('.user-row[data-email="editor@example.com"]');
  await editorRow.getByText("小编（editor@example.com）").waitFor();
  const role = editorRow.getByRole("combobox");
  assert.equal(await role.inputValue(), "editor");
  await role.selectOption("viewer");
  await page.waitForResponse((r) => r.url().includes("/role") && r.request().method() === "PATCH");
  const listed = (await program.api("GET", "/api/users", undefined, owner)).json.users;
  assert.equal(listed.find((u) => u.email === "editor@example.com").role, "viewer");
  assert.equal(await users.locator(".user-row").count(), 1, "the owner is not among the accounts shown");

  const shots = screenshotFolder();
  await profile.locator(".avatar-block").scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, "settings-profile.png") });
  console.log("screenshot: " + path.join(shots, "settings-profile.png"));
  await context.close();
});

// A page like one opened on a plain-http network address: no clipboard
// interface, so copying must go through the document's copy command, which
// is recorded here with the text it copied.
const WITHOUT_CLIPBOARD = () => {
  Object.defineProperty(Navigator.prototype, "clipboard", { get: () => undefined });
  window.__copied = [];
  const copy = document.execCommand.bind(document);
  document.execCommand = (command, ...rest) => {
    const focused = document.activeElement;
    if (command === "copy") window.__copied.push(focused instanceof HTMLTextAreaElement ? focused.value : String(getSelection()));
    return copy(command, ...rest);
  };
};

test("without the clipboard interface the copy buttons still copy, and the links show as text", async () => {
  const plain = await newContext(browser, program, { viewport: { width: 1280, height: 800 } });
  await plain.addInitScript((t) => sessionStorage.setItem("tamrisk.token", t), owner);
  await plain.addInitScript(WITHOUT_CLIPBOARD);
  const tab = await plain.newPage();
  await tab.goto(program.origin + "/");
  await tab.locator(".toolbar-title").waitFor();
  const profile = await openSettings(tab, "profile");
  const copied = () => tab.evaluate(() => window.__copied);

  const invites = profile.locator(".invites-block");
  const rows = invites.locator(".invite-row");
  // The list loads with the section; the new code goes on top once made.
  await invites.locator(".invite-row, .settings-empty").first().waitFor();
  const before = await rows.count();
  await invites.getByRole("button", { name: "生成" }).click();
  await tab.waitForFunction(([n]) => document.querySelectorAll(".invites-block .invite-row").length > n, [before]);
  const row = rows.first();
  const code = await row.locator(".invite-code").textContent();
  const link = program.origin + "/?invite=" + code;
  await row.getByRole("button", { name: "复制链接" }).click();
  await tab.waitForFunction((l) => window.__copied.includes(l), link);
  await row.getByText(link, { exact: true }).waitFor();

  const booking = profile.locator(".booking-links");
  await booking.getByLabel("标题").fill("约个时间");
  await booking.getByRole("button", { name: "生成" }).click();
  const bookingRow = booking.locator(".booking-row").first();
  await bookingRow.getByRole("button", { name: "复制链接" }).click();
  await tab.waitForFunction(() => window.__copied.some((t) => t.includes("/book/")));
  const bookingLink = (await copied()).find((t) => t.includes("/book/"));
  assert.ok(bookingLink.startsWith(program.origin + "/book/"), bookingLink);
  await bookingRow.getByText(bookingLink, { exact: true }).waitFor();
  await plain.close();
});

test("the meeting window chosen in the settings reaches the task list at once", async () => {
  const soon = Date.now() + 3 * 3_600_000;
  const me = (await program.api("GET", "/api/members", undefined, owner)).json[0];
  const made = await program.api(
    "POST",
    "/api/tasks",
    { title: "三小时后的会", startAt: soon, endAt: soon + 3_600_000, participants: [me.id], origin: "me" },
    owner,
  );
  assert.equal(made.status, 200, JSON.stringify(made.json));
  const { context, page } = await signedInPage(owner);
  const row = page.locator(".task-list-panel .task-row", { hasText: "三小时后的会" });
  await row.getByText("即将开始").waitFor();
  const general = await openSettings(page, "general");
  await general.getByLabel("会议窗口").selectOption({ label: "会前 1 小时" });
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "设置" }).waitFor({ state: "detached" });
  await row.getByText("即将开始").waitFor({ state: "detached" });
  await openSettings(page, "general").then((g) => g.getByLabel("会议窗口").selectOption({ label: "会前 4 小时" }));
  await page.keyboard.press("Escape");
  await row.getByText("即将开始").waitFor();
  await program.api("DELETE", "/api/tasks/" + made.json.id, undefined, owner);
  await context.close();
});

// One red pixel.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

test("the avatar is cropped into this browser, and a recovery code is shown once", async () => {
  const { context, page } = await signedInPage(owner);
  const profile = await openSettings(page, "profile");
  const avatar = profile.locator(".avatar-block");
  assert.equal(await avatar.locator(".avatar-preview").textContent(), "林");
  assert.equal(await avatar.getByRole("button", { name: "移除" }).count(), 0);
  await avatar.locator('input[type="file"]').setInputFiles({ name: "me.png", mimeType: "image/png", buffer: PIXEL });
  await avatar.locator(".avatar-preview img").waitFor();
  const size = await page.evaluate(async () => {
    const image = new Image();
    image.src = localStorage.getItem("tamrisk.avatar");
    await image.decode();
    return [image.src.slice(0, 22), image.naturalWidth, image.naturalHeight];
  });
  assert.deepEqual(size, ["data:image/png;base64,", 128, 128]);
  await avatar.getByRole("button", { name: "移除" }).click();
  await avatar.locator(".avatar-preview img").waitFor({ state: "detached" });
  assert.equal(await stored(page, "tamrisk.avatar"), null);

  const recovery = profile.locator(".recovery-block");
  const issue = recovery.getByRole("button", { name: "生成恢复码" });
  assert.ok(await issue.isDisabled());
  await recovery.getByLabel("当前密码").fill("wrong-horse");
  await issue.click();
  await recovery.locator(".settings-error").waitFor();
  assert.equal(await recovery.locator(".recovery-code").count(), 0);
  await recovery.getByLabel("当前密码").fill("correct-horse");
  await issue.click();
  const code = recovery.locator(".recovery-code");
  await code.waitFor();
  assert.notEqual((await code.textContent()).trim(), "");
  assert.equal(await recovery.getByLabel("当前密码").inputValue(), "", "the password is not kept");
  await recovery.getByRole("button", { name: "完成" }).click();
  await code.waitFor({ state: "detached" });
  await context.close();
});

test("the owner gives an agent a token once, changes its scopes, revokes and restores it", async () => {
  const agent = await program.api("POST", "/api/members", { displayName: "小助手", kind: "agent" }, owner);
  assert.equal(agent.status, 200, JSON.stringify(agent.json));
  const { context, page } = await signedInPage(owner);
  const section = await openSettings(page, "agents");
  const form = section.locator(".new-token");
  await form.waitFor();
  // The first agent is chosen at first; the demo data brings one of its own.
  const choice = form.getByLabel("选哪个 agent", { exact: true });
  assert.equal(await choice.inputValue(), await choice.locator("option").first().getAttribute("value"));
  await choice.selectOption({ label: "小助手" });
  const create = form.getByRole("button", { name: "生成 token" });
  assert.ok(await create.isDisabled(), "a token needs a purpose");
  await form.getByLabel("用途").fill("笔记本上的 claude");
  await form.locator('input[data-scope="read"]').uncheck();
  assert.ok(await create.isDisabled(), "a token needs a scope");
  await form.locator('input[data-scope="tasks:write"]').check();
  await create.click();

  const shown = form.locator(".agent-token");
  await shown.waitFor();
  const token = await shown.textContent();
  assert.match(token, /^[0-9a-f]{64}$/);
  await section.getByText("这串 token 只显示这一次：").waitFor();
  assert.equal(await form.getByLabel("用途").inputValue(), "");
  const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.ok(!storage.includes(token), "the token is kept in no storage");

  const row = section.locator(".token-row", { hasText: "笔记本上的 claude" });
  await row.getByText("没用过").waitFor();
  await row.getByText("小助手").waitFor();
  const tokenId = await row.getAttribute("data-token-id");
  const scopes = async () =>
    (await program.api("GET", "/api/agents/tokens", undefined, owner)).json.tokens.find((t) => t.id === tokenId).scopes;
  assert.deepEqual(await scopes(), ["tasks:write"]);

  // A dangerous scope asks first: declined, nothing is sent; accepted, it
  // is appended. Switching it off again asks nothing.
  const asked = [];
  let answer = false;
  page.on("dialog", (d) => {
    asked.push(d.message());
    void (answer ? d.accept() : d.dismiss());
  });
  const mail = row.locator('input[data-scope="mail:send"]');
  await mail.click();
  assert.deepEqual(asked, ["真的要给它「发邮件」吗？这是一个危险权限。"]);
  assert.equal(await mail.isChecked(), false);
  assert.deepEqual(await scopes(), ["tasks:write"]);
  answer = true;
  await mail.click();
  await row.locator('input[data-scope="mail:send"]:checked').waitFor();
  assert.deepEqual(await scopes(), ["tasks:write", "mail:send"]);
  await mail.click();
  await row.locator('input[data-scope="mail:send"]:not(:checked)').waitFor();
  assert.equal(asked.length, 2, "switching a dangerous scope off asks nothing");
  await row.locator('input[data-scope="read"]').click();
  await row.locator('input[data-scope="read"]:checked').waitFor();
  assert.deepEqual(await scopes(), ["tasks:write", "read"]);

  // The token works until it is revoked, and again once restored.
  const agentCall = async () => (await program.api("GET", "/api/agent/whoami", undefined, token)).status;
  assert.equal(await agentCall(), 200);
  await row.getByRole("button", { name: "撤销" }).click();
  await row.getByText("已撤销").waitFor();
  assert.ok(await row.locator('input[data-scope="read"]').isDisabled());
  assert.equal(await agentCall(), 401);
  await row.getByRole("button", { name: "恢复" }).click();
  await row.getByRole("button", { name: "撤销" }).waitFor();
  assert.equal(await agentCall(), 200);

  const shots = screenshotFolder();
  await page.screenshot({ path: path.join(shots, "settings-agents.png") });
  console.log("screenshot: " + path.join(shots, "settings-agents.png"));

  // Shown once: a dialog opened again has forgotten it.
  await page.keyboard.press("Escape");
  const again = await openSettings(page, "agents");
  await again.locator(".token-row").first().waitFor();
  assert.equal(await again.locator(".agent-token").count(), 0);
  await context.close();
});

test("an editor and a viewer see none of the owner's administration", async () => {
  const accounts = [
    ["editor2@example.com", "编辑二", "editor"],
    ["viewer@example.com", "只读者", "viewer"],
  ];
  for (const [email, name, role] of accounts) {
    const token = await newAccount(email, name, role);
    const { context, page } = await signedInPage(token);
    const profile = await openSettings(page, "profile");
    await profile.getByText("你不是工作区的主人，发不了邀请码。").waitFor();
    await profile.getByText(`你　${name}（${email}）`).waitFor();
    assert.equal(await profile.locator(".invites-block").count(), 0, role);
    assert.equal(await profile.locator(".users-block").count(), 0, role);
    assert.equal(await profile.getByText("工作区主人", { exact: false }).count(), 0, role);

    const agents = await openSettings(page, "agents");
    await agents.locator(".no-agents").waitFor();
    assert.equal(await agents.locator(".new-token").count(), 0, role);
    assert.equal(await agents.locator(".token-row").count(), 0, role);
    await agents.getByText("还没发过。").waitFor();
    await context.close();
  }
});

test("screenshots of the settings, light and dark", async () => {
  const folder = screenshotFolder();
  for (const theme of ["light", "dark"]) {
    const { context, page } = await signedInPage(owner);
    await page.evaluate((t) => localStorage.setItem("tamrisk.theme", t), theme);
    await page.reload();
    await page.locator(".toolbar-title").waitFor();
    await openSettings(page, "general");
    const file = path.join(folder, `settings-general-${theme}.png`);
    await page.screenshot({ path: file });
    console.log("screenshot: " + file);
    await context.close();
  }
});

test("the workspace's only member cannot be deleted", async () => {
  const alone = await startProgram();
  try {
    const made = await alone.api("POST", "/api/auth/bootstrap", {
      email: "solo@example.com",
      displayName: "独自",
      password: "correct-horse",
    });
    const token = made.json.token;
    const members = (await alone.api("GET", "/api/members", undefined, token)).json.filter((m) => !m.deleted);
    for (const m of members.slice(1)) {
      assert.equal((await alone.api("DELETE", `/api/members/${m.id}`, undefined, token)).status, 200);
    }
    const context = await newContext(browser, alone);
    await context.addInitScript((t) => sessionStorage.setItem("tamrisk.token", t), token);
    const page = await context.newPage();
    await page.goto(alone.origin + "/");
    await page.locator(".toolbar-title").waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings" })));
    const dialog = page.getByRole("dialog", { name: "设置" });
    await dialog.locator('.settings-nav-item[data-section="profile"]').click();
    const profile = dialog.locator('.settings-section[data-section="profile"]');
    await profile.locator(".member-row").first().waitFor();
    assert.equal(await profile.locator(".member-row").count(), 1);
    assert.ok(await profile.getByTitle("删掉这个 tamrisker").isDisabled());
    await dialog.getByText("1 位 tamrisker").waitFor();
    await context.close();
  } finally {
    await alone.stop();
    removeFolder(alone);
  }
});
