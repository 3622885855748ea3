// The sign-in gate against the real account routes: first run, the session
// kept in the tab only, login, logout, recovery and joining by invite.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {
  bootstrapOwner,
  closeAll,
  launchBrowser,
  needsRoutes,
  newContext,
  screenshotFolder,
  startProgram,
} from "./harness.mjs";

const AUTH_ROUTES = [
  ["GET", "/api/auth/me"],
  ["POST", "/api/auth/bootstrap"],
  ["POST", "/api/auth/login"],
  ["POST", "/api/auth/logout"],
  ["GET", "/api/members"],
  ["GET", "/api/tasks?from=0&to=1"],
];

let browser;
const programs = [];
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await closeAll(browser, ...programs);
});

async function freshProgram() {
  const p = await startProgram();
  programs.push(p);
  return p;
}

const gateTitle = (page) => page.locator(".gate-title");

// The account actions live in the settings' profile section.
async function profileSection(page) {
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings" })));
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.locator('.settings-nav-item[data-section="profile"]').click();
  return dialog.locator('.settings-section[data-section="profile"]');
}

async function fill(page, values) {
  for (const [name, value] of Object.entries(values)) await page.locator(`.gate input[name="${name}"]`).fill(value);
}

test("first run: the owner is created at the gate and the session stays in its tab", async (t) => {
  const program = await freshProgram();
  if (!(await needsRoutes(t, program, AUTH_ROUTES))) return;
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/");
  await page.locator(".toolbar-title").waitFor();
  assert.equal(await page.locator(".gate").count(), 0, "no account yet: the calendar opens without a gate");

  await (await profileSection(page)).getByRole("button", { name: "创建我的账号" }).click();
  assert.equal(await gateTitle(page).textContent(), "创建你的账号");
  const submit = page.locator(".gate-submit");
  assert.equal(await submit.textContent(), "创建并进入");
  assert.ok(await submit.isDisabled());
  await fill(page, { displayName: "林主人", email: "  owner@example.com ", password: "correct-horse", confirm: "other-horse" });
  await submit.click();
  assert.equal(await page.locator(".gate-error").textContent(), "两次输入的密码不一致");
  await fill(page, { confirm: "correct-horse" });
  await page.locator('.gate input[name="confirm"]').press("Enter");
  await page.locator(".gate").waitFor({ state: "detached" });

  const stored = await page.evaluate(() => ({
    session: sessionStorage.getItem("tamrisk.token"),
    local: localStorage.getItem("tamrisk.token"),
    email: localStorage.getItem("tamrisk.email"),
  }));
  assert.match(stored.session ?? "", /^[0-9a-f]{64}$/);
  assert.equal(stored.local, null);
  assert.equal(stored.email, "owner@example.com");

  await page.reload();
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  assert.equal(await page.locator(".gate").count(), 0, "a reload keeps the tab's session");

  const other = await newContext(browser, program);
  const second = await other.newPage();
  await second.goto(program.origin + "/");
  await gateTitle(second).waitFor();
  assert.equal(await gateTitle(second).textContent(), "登录 Tamrisk", "another context is signed out");
  await other.close();

  await (await profileSection(page)).getByRole("button", { name: "登出" }).click();
  await gateTitle(page).waitFor();
  assert.equal(await gateTitle(page).textContent(), "登录 Tamrisk");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("tamrisk.token")), null);
  await context.close();
});

test("login shows the server's refusal, then signs in", async (t) => {
  const program = await freshProgram();
  if (!(await needsRoutes(t, program, AUTH_ROUTES))) return;
  await bootstrapOwner(program);
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/");
  await gateTitle(page).waitFor();
  await fill(page, { email: "owner@example.com", password: "wrong-horse" });
  await page.locator(".gate-submit").click();
  const error = page.locator(".gate-error");
  await error.waitFor();
  assert.notEqual((await error.textContent()).trim(), "");
  assert.equal(await gateTitle(page).textContent(), "登录 Tamrisk", "a failed sign-in keeps the mode");
  assert.equal(await page.locator('.gate input[name="email"]').inputValue(), "owner@example.com");
  await fill(page, { password: "correct-horse" });
  await page.locator(".gate-submit").click();
  await page.locator(".gate").waitFor({ state: "detached" });

  // Screenshots of the gate for a person to look at.
  const folder = screenshotFolder();
  for (const theme of ["light", "dark"]) {
    const shot = await newContext(browser, program, { viewport: { width: 1280, height: 800 } });
    await shot.addInitScript((th) => localStorage.setItem("tamrisk.theme", th), theme);
    const gatePage = await shot.newPage();
    await gatePage.goto(program.origin + "/");
    await gateTitle(gatePage).waitFor();
    const file = path.join(folder, `gate-${theme}.png`);
    await gatePage.screenshot({ path: file });
    console.log("screenshot: " + file);
    await shot.close();
  }
  await context.close();
});

test("signed in at the gate, the member menu keeps the user's own member from deletion", async (t) => {
  const program = await freshProgram();
  if (!(await needsRoutes(t, program, [...AUTH_ROUTES, ["POST", "/api/members"]]))) return;
  const token = await bootstrapOwner(program);
  assert.equal((await program.api("POST", "/api/members", { displayName: "林主人", kind: "human" }, token)).status, 200);
  const context = await newContext(browser, program);
  t.after(() => context.close());
  const page = await context.newPage();
  // The calendar behind the gate starts while nobody is signed in yet.
  await page.goto(program.origin + "/");
  await gateTitle(page).waitFor();
  await fill(page, { email: "owner@example.com", password: "correct-horse" });
  await page.locator(".gate-submit").click();
  await page.locator(".gate").waitFor({ state: "detached" });
  await page.locator(".member-list li", { hasText: "林主人" }).click({ button: "right" });
  const remove = page.locator(".context-menu .menu-row", { hasText: "删除" });
  await remove.locator(".menu-trailing", { hasText: "这是你自己" }).waitFor();
  assert.equal(await remove.getAttribute("aria-disabled"), "true");
});

test("a forgotten password is reset with the recovery code", async (t) => {
  const program = await freshProgram();
  if (!(await needsRoutes(t, program, [...AUTH_ROUTES, ["POST", "/api/auth/recover"]]))) return;
  const made = await program.api("POST", "/api/auth/bootstrap", {
    email: "owner@example.com",
    displayName: "林主人",
    password: "correct-horse",
  });
  const code = made.json.recoveryCode;
  assert.ok(code);
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/");
  await gateTitle(page).waitFor();
  await page.getByRole("button", { name: "忘记密码？" }).click();
  assert.equal(await gateTitle(page).textContent(), "重置密码");
  await fill(page, { email: "owner@example.com", code, password: "battery-staple", confirm: "battery-staple" });
  await page.locator(".gate-submit").click();
  await page.locator(".gate-notice").waitFor();
  assert.equal(await page.locator(".gate-notice").textContent(), "密码已重置，请用新密码登录");
  assert.equal(await gateTitle(page).textContent(), "登录 Tamrisk");
  assert.equal(await page.locator('.gate input[name="password"]').inputValue(), "");
  await fill(page, { password: "battery-staple" });
  await page.locator(".gate-submit").click();
  await page.locator(".gate").waitFor({ state: "detached" });
  await context.close();
});

test("/?invite=CODE opens sign-up with the code filled in", async (t) => {
  const program = await freshProgram();
  if (!(await needsRoutes(t, program, [...AUTH_ROUTES, ["POST", "/api/auth/accept"], ["POST", "/api/invites"]])))
    return;
  const invite = await program.api("POST", "/api/invites", {}, await bootstrapOwner(program));
  assert.equal(invite.status, 200);
  const code = invite.json.code;
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.goto(program.origin + "/?invite=" + encodeURIComponent(code));
  await gateTitle(page).waitFor();
  assert.equal(await gateTitle(page).textContent(), "用邀请码加入");
  assert.equal(await page.locator('.gate input[name="code"]').inputValue(), code);
  await fill(page, { displayName: "  ", email: "guest@example.com", password: "guest-horse", confirm: "guest-horse" });
  assert.ok(await page.locator(".gate-submit").isDisabled(), "a blank name keeps the button disabled");
  await fill(page, { displayName: "小周" });
  await page.locator(".gate-submit").click();
  await page.locator(".gate").waitFor({ state: "detached" });
  assert.match((await page.evaluate(() => sessionStorage.getItem("tamrisk.token"))) ?? "", /^[0-9a-f]{64}$/);
  await context.close();
});
