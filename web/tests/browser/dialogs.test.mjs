// The export, mount and agent dialogs in chromium against the real
// program, each shown alone (their opening controls live in the sidebar and
// the command palette).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { closeAll, signedInContext, startWithBrowser } from "./harness.mjs";

let program;
let browser;
let token;
before(async () => ({ program, browser, token } = await startWithBrowser({ page: "components.tsx", owner: true })));
after(() => closeAll(browser, program));

async function show(component) {
  const context = await signedInContext(browser, program, token);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: program.origin });
  const page = await context.newPage();
  await page.goto(program.origin + "/?show=" + component);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  return { context, page, clipboard };
}

test("the export dialog makes one subscription address, downloads the .ics and hands out read-only links", async () => {
  const start = new Date("2026-03-16T09:00:00+08:00").getTime();
  await program.api("POST", "/api/tasks", { title: "周会", startAt: start, endAt: start + 3_600_000 }, token);
  const { context, page, clipboard } = await show("share");
  const dialog = page.getByRole("dialog", { name: "导出 / 订阅日历" });
  const field = dialog.getByRole("textbox", { name: "订阅地址" });
  await dialog.getByRole("button", { name: "生成", exact: true }).click();
  await dialog.getByText("订阅地址已生成").waitFor();
  const address = await field.inputValue();
  assert.match(address, new RegExp("^" + program.origin + "/share/ics/[0-9a-f]+\\.ics$"));
  assert.equal(await clipboard(), address);
  // Opened on the loopback address the dialog warns that others cannot use it.
  await dialog.getByText("这个网址只在你本机有效。").waitFor();
  const feed = await fetch(address);
  assert.match(await feed.text(), /BEGIN:VCALENDAR[\s\S]*SUMMARY:周会/);

  // The made address is reused: opened again the button copies it.
  await page.reload();
  await dialog.getByRole("button", { name: "复制", exact: true }).waitFor();
  assert.equal(await field.inputValue(), address);

  const [download] = await Promise.all([page.waitForEvent("download"), dialog.getByRole("button", { name: "下载 .ics 文件" }).click()]);
  assert.equal(download.suggestedFilename(), "tamrisk.ics");
  assert.match(readFileSync(await download.path(), "utf8"), /^BEGIN:VCALENDAR[\s\S]*SUMMARY:周会/);

  await dialog.getByRole("button", { name: "生成只读链接" }).click();
  await dialog.getByText("已复制链接 · 30 天后失效").waitFor();
  assert.match(await clipboard(), new RegExp("^" + program.origin + "/share/[0-9a-f]+$"));
  const rows = dialog.locator(".share-list li");
  await rows.nth(1).waitFor();
  assert.equal(await rows.count(), 2);
  // Rows follow the server's list; revoke the 30-day link's row.
  const listed = (await program.api("GET", "/api/share", undefined, token)).json.shares.filter((x) => x.alive);
  const linkRow = listed.findIndex((x) => !address.includes(x.token));
  await rows.nth(linkRow).getByRole("button", { name: "撤回" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".share-list li").length === 1);
  assert.equal(await field.inputValue(), address, "revoking the link keeps the subscription");
  await context.close();
});

test("the mount dialog mounts a folder and browses at most 300 entries", async () => {
  const folder = mkdtempSync(path.join(os.tmpdir(), "tamrisk-mount-"));
  try {
    mkdirSync(path.join(folder, "子目录"));
    writeFileSync(path.join(folder, "子目录", "big.bin"), Buffer.alloc(1536));
    for (let i = 0; i < 301; i++) writeFileSync(path.join(folder, `f${String(i).padStart(3, "0")}.txt`), "x");
    const { context, page } = await show("mount");
    const dialog = page.getByRole("dialog", { name: "挂载任务库" });
    await dialog.getByText("还没有挂载任何文件夹").waitFor();
    await dialog.getByRole("textbox", { name: "文件夹路径" }).fill("  " + folder + "  ");
    await dialog.getByRole("button", { name: "挂载" }).click();
    const label = path.basename(folder);
    await dialog.getByText(new RegExp(`^已挂上「${label}」，里面 \\d+ 项$`)).waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "文件夹路径" }).inputValue(), "");

    await dialog.getByTitle("看看里面有什么").click();
    await dialog.getByText("只显示前 300 项（共 302 项）").waitFor();
    assert.equal(await dialog.locator(".entries li").count(), 300);
    await dialog.getByRole("button", { name: "📁 子目录" }).click();
    await dialog.locator(".entry-file", { hasText: "big.bin" }).getByText("2 KB").waitFor();
    assert.equal(await dialog.locator(".entries li").count(), 1);
    await dialog.getByRole("button", { name: "根目录" }).click();
    await dialog.getByText("只显示前 300 项（共 302 项）").waitFor();

    // Mounting it twice is refused with the server's message.
    await dialog.getByRole("textbox", { name: "文件夹路径" }).fill(folder);
    await dialog.getByRole("button", { name: "挂载" }).click();
    await dialog.locator(".dlg-error", { hasText: "这个文件夹已经挂上了" }).waitFor();

    await dialog.getByRole("button", { name: "摘下" }).click();
    await dialog.getByText(`已摘下「${label}」—— 你的文件一个都没动`).waitFor();
    await dialog.getByText("还没有挂载任何文件夹").waitFor();
    assert.equal((await program.api("GET", "/api/mounts", undefined, token)).json.length, 0);
    await context.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the agent invitation copies an instruction whose code an agent can redeem once", async () => {
  const { context, page, clipboard } = await show("agent-invite");
  const dialog = page.getByRole("dialog", { name: "邀请我的 agent" });
  const box = dialog.getByTitle("点击复制");
  await box.waitFor();
  const code = (await box.locator(".agent-code-value").textContent()).trim();
  assert.match(code, /^[0-9a-f]{64}$/);
  await dialog.getByRole("button", { name: "复制", exact: true }).click();
  await dialog.getByRole("button", { name: "已复制 ✓" }).waitFor();
  const copied = await clipboard();
  assert.equal(copied.split("\n").length, 5);
  assert.ok(copied.startsWith("Tamrisk 的邀请码是 " + code + "。"));
  // The address is the one this page was opened on, where the server listens.
  assert.ok(copied.includes("POST " + program.origin + "/api/agent/redeem {code}"), copied);

  const redeemed = await program.api("POST", "/api/agent/redeem", { code });
  assert.equal(redeemed.status, 200);
  assert.match(redeemed.json.token, /^[0-9a-f]{64}$/);
  assert.notEqual((await program.api("POST", "/api/agent/redeem", { code })).status, 200, "a code works once");
  await dialog.getByRole("button", { name: "关闭" }).click();
  await page.locator(".closed").waitFor();
  await context.close();
});

test("the add dialog shows the server's refusal, then the note and code for a new address", async () => {
  const { context, page, clipboard } = await show("add-tamrisker");
  const dialog = page.getByRole("dialog", { name: "添加 tamrisker" });
  const field = dialog.getByRole("textbox", { name: "对方的邮箱" });
  const send = dialog.getByRole("button", { name: "添加", exact: true });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "对方的邮箱");
  assert.equal(await send.isDisabled(), true);
  await field.fill("bad");
  await field.press("Enter");
  await dialog.locator(".dlg-error", { hasText: "邮箱看起来不对：bad" }).waitFor();
  assert.equal(await field.inputValue(), "bad", "a refusal keeps the address");

  await field.fill("  new@example.com ");
  await send.click();
  const code = dialog.locator(".dlg-code");
  await code.waitFor();
  assert.equal(await dialog.locator(".dlg-error").count(), 0);
  assert.equal(await field.inputValue(), "");
  assert.ok((await dialog.locator(".dlg-result p").textContent()).length > 0, "the note is shown");
  await dialog.getByRole("button", { name: "复制邀请码" }).click();
  await page.waitForFunction(async (c) => (await navigator.clipboard.readText()) === c, (await code.textContent()).trim());
  assert.match(await clipboard(), /^[0-9a-f]{64}$/);
  await context.close();
});
