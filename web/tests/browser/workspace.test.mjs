// The task workspace in chromium against the real program: the document's
// autosave, uploads with unchanged re-uploads, and version downloads.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { closeAll, screenshotFolder, signedInContext, startWithBrowser } from "./harness.mjs";

let program;
let browser;
let token;
before(async () => ({ program, browser, token } = await startWithBrowser({ page: "components.tsx", owner: true })));
after(() => closeAll(browser, program));

async function newTask(fields) {
  const startAt = new Date("2026-03-16T09:00:00+08:00").getTime();
  const made = await program.api("POST", "/api/tasks", { startAt, endAt: startAt + 3_600_000, ...fields }, token);
  assert.equal(made.status, 200, JSON.stringify(made.json));
  return made.json;
}

async function openWorkspace(task) {
  const context = await signedInContext(browser, program, token, { viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const saves = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && /\/api\/docs\/[^/]+\/versions$/.test(new URL(r.url()).pathname)) saves.push(r.postDataJSON());
  });
  // Timers run on a clock the test moves, so the 800 ms pause is exact.
  await page.clock.install({ time: new Date("2026-03-15T10:00:00+08:00") });
  await page.goto(program.origin + "/?show=workspace&task=" + encodeURIComponent(JSON.stringify(task)));
  // ... and stands still between the test's steps, however slow the machine.
  await page.clock.pauseAt(new Date("2026-03-15T11:00:00+08:00"));
  return { context, page, saves };
}

test("the document starts from the note, and a burst of typing makes one version", async () => {
  const task = await newTask({ title: "写方案", note: "先列提纲" });
  const { context, page, saves } = await openWorkspace(task);
  const editor = page.getByRole("textbox", { name: "说明" });
  await page.locator(".ws-editor[placeholder^='在这儿写点什么']").waitFor();
  assert.equal(await editor.inputValue(), "先列提纲");
  assert.equal(await page.locator(".ws-line").textContent(), "待开始 · 来源 我 · 3 月 16 日 09:00");

  await editor.focus();
  await page.keyboard.press("End");
  for (const key of "：一、背景；二、目标") {
    await page.keyboard.type(key);
    await page.clock.runFor(500);
  }
  assert.equal(saves.length, 0, "nothing is sent while typing goes on");
  assert.equal(await page.locator(".ws-save-state").textContent(), "保存中…");
  await page.clock.runFor(800);
  await page.getByText("已保存").waitFor();
  assert.deepEqual(saves, [{ text: "先列提纲：一、背景；二、目标" }], "one save, without a parent");
  await page.getByText("版本 · 1 条").waitFor();

  // The same text again after an edit that is taken back sends nothing.
  await page.keyboard.type("!");
  await page.keyboard.press("Backspace");
  await page.clock.runFor(2_000);
  assert.equal(saves.length, 1);

  // A second burst names the first version as its parent.
  await page.keyboard.type("。");
  await page.clock.runFor(800);
  await page.getByText("最新 v2", { exact: false }).waitFor();
  const versions = await program.api("GET", `/api/docs/${await docId(task.id)}/versions`, undefined, token);
  assert.equal(saves[1].parentVersionId, versions.json[1].id);

  // Reopening shows the newest text, not the note.
  await page.clock.resume();
  await page.reload();
  await page.locator(".ws-editor[placeholder^='在这儿写点什么']").waitFor();
  assert.equal(await editor.inputValue(), "先列提纲：一、背景；二、目标。");
  await context.close();
});

async function docId(taskId) {
  const docs = await program.api("GET", `/api/tasks/${taskId}/docs`, undefined, token);
  return docs.json[0].id;
}

test("uploads make versions, an unchanged upload makes none, and downloads are named by version", async () => {
  const task = await newTask({ title: "整理合同" });
  const { context, page } = await openWorkspace(task);
  await page.getByText("还没有文件。上传一个，或者打开工作目录往里面放。").waitFor();
  const chooser = page.locator("input[type=file]");
  const upload = async (text) =>
    chooser.setInputFiles({ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from(text) });

  await upload("one");
  await page.getByText("已上传「a.txt」，生成新版本").first().waitFor();
  await page.locator(".ws-version").first().waitFor();
  assert.equal(await page.locator(".ws-versions li").count(), 1);

  await upload("one");
  await page.getByText("「a.txt」内容没变，没有生成新版本").first().waitFor();
  assert.match(await page.locator(".ws-file-meta").first().textContent(), /^v1 · 3 B · /);

  await upload("two");
  await page.getByText("已上传「a.txt」，生成新版本").first().waitFor();
  await upload("three!");
  await page.locator(".ws-file-meta", { hasText: "v3" }).waitFor();
  await page.locator(".ws-versions li").nth(2).waitFor();
  const rows = page.locator(".ws-versions li");
  assert.equal(await rows.count(), 3);
  assert.match(await rows.first().textContent(), /^v3 · 最新/);

  const [download] = await Promise.all([page.waitForEvent("download"), rows.nth(2).getByTitle("下载这一版").click()]);
  assert.equal(download.suggestedFilename(), "a.txt-v1");
  assert.equal(readFileSync(await download.path(), "utf8"), "one");

  const listed = await program.api("GET", `/api/tasks/${task.id}/files`, undefined, token);
  assert.equal(listed.json.length, 1);
  assert.equal(listed.json[0].versionCount, 3);

  // On the server's own machine the work folder can be opened from here.
  assert.equal(await page.getByRole("button", { name: "打开工作目录" }).count(), 1);
  await page.getByRole("textbox", { name: "说明" }).fill("合同的要点：付款、交付、违约。");
  await page.clock.runFor(800);
  await page.getByText("已保存").waitFor();
  const file = path.join(screenshotFolder(), "workspace.png");
  await page.screenshot({ path: file });
  console.log("screenshot: " + file);
  await context.close();
});

test("a failed upload shows the server's message", async () => {
  const { context, page } = await openWorkspace({ id: "no-such-task", title: "不存在", status: "todo", origin: "me" });
  await page.locator("input[type=file]").setInputFiles({ name: "b.txt", mimeType: "text/plain", buffer: Buffer.from("x") });
  const error = page.locator(".ws-main .ws-error");
  await error.waitFor();
  assert.match(await error.textContent(), /^出错了：.+/);
  await context.close();
});

test("an upload that cannot reach the server shows the browser's network error unchanged", async () => {
  const task = await newTask({ title: "断网上传" });
  const { context, page } = await openWorkspace(task);
  await page.getByText("还没有文件。上传一个，或者打开工作目录往里面放。").waitFor();
  // From here on the server cannot be reached.
  await page.route("**/api/**", (route) => route.abort("connectionrefused"));
  const reason = await page.evaluate(() => fetch("/api/health").then(() => "reached", (e) => e.message));
  assert.notEqual(reason, "reached");
  await page.locator("input[type=file]").setInputFiles({ name: "c.txt", mimeType: "text/plain", buffer: Buffer.from("x") });
  const error = page.locator(".ws-main .ws-error");
  await error.waitFor();
  assert.equal(await error.textContent(), "出错了：" + reason);
  await context.close();
});
