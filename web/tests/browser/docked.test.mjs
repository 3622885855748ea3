// The task docked in the right-hand panel gives way: "创建活动" opens the new
// draft in its place, whichever way it is asked for, and the task closes by
// its own close control and by Escape. What was being typed into it is saved
// on the way out.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, makeTask, newContext, openTask, recordWrites, startWithBrowser } from "./harness.mjs";

const at = (text) => new Date(text + "+08:00").getTime();

let program;
let browser;
before(async () => ({ program, browser } = await startWithBrowser()));
after(() => closeAll(browser, program));

async function storedNote(id, day) {
  const from = at(day + "T00:00:00");
  const list = await program.api("GET", `/api/tasks?from=${from}&to=${from + 86_400_000}`);
  return list.json.find((t) => t.id === id)?.note ?? "";
}

// The calendar on `day` with `task` open in the docked panel and a few
// words typed into its description, the field still focused.
async function withTypedNote(day, task) {
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  await page.clock.install({ time: at(day + "T08:00:00") });
  const writes = recordWrites(page);
  await page.goto(`${program.origin}/?d=${day}`);
  await openTask(page, task.id);
  const note = page.locator(".right-panel .task-panel[data-mode='view'] .panel-note");
  await note.waitFor();
  await note.click();
  await note.pressSequentially("写到一半");
  return { context, page, writes };
}

const saved = (page) => page.waitForResponse((r) => r.request().method() === "PATCH" && r.url().includes("/api/tasks/"));

const CREATE_WAYS = [
  ["the title bar's ✎ button", (page) => page.getByRole("button", { name: "创建活动" }).click()],
  [
    "the palette's entry",
    async (page) => {
      await page.keyboard.press("Control+k");
      const palette = page.getByRole("dialog", { name: "命令面板" });
      await palette.getByPlaceholder("输入命令…").fill("创建活动");
      await palette.getByPlaceholder("输入命令…").press("Enter");
    },
  ],
];

for (const [way, create] of CREATE_WAYS) {
  test(`with a task docked, ${way} opens the new draft and saves what was typed into the task`, async () => {
    const day = way.includes("palette") ? "2026-06-02" : "2026-06-03";
    const task = await makeTask(program, { title: "让位", startAt: at(day + "T14:00:00"), endAt: at(day + "T15:00:00") });
    const { context, page, writes } = await withTypedNote(day, task);
    const patched = saved(page);
    await create(page);
    const draft = page.locator(".right-panel .task-panel[data-mode='new']");
    await draft.waitFor();
    assert.equal(await page.locator(".task-panel[data-mode='view']").count(), 0, "the task gave way");
    assert.equal(await page.locator(".draft-block").textContent(), "09:00 – 10:00");
    assert.equal(await draft.getByPlaceholder("活动标题").evaluate((el) => el === document.activeElement), true);
    await patched;
    assert.deepEqual(writes.filter((w) => w.method === "PATCH").map((w) => w.body.note), ["写到一半"]);
    assert.equal(await storedNote(task.id, day), "写到一半");
    await context.close();
  });
}

const CLOSE_WAYS = [
  ["its close control", (page) => page.locator(".right-panel .task-panel").getByRole("button", { name: "关闭" }).click()],
  ["Escape", (page) => page.keyboard.press("Escape")],
];

for (const [way, close] of CLOSE_WAYS) {
  test(`the docked task closes by ${way}, keeping what was typed, and the task list comes back`, async () => {
    const day = way === "Escape" ? "2026-06-04" : "2026-06-05";
    const task = await makeTask(program, { title: "关上", startAt: at(day + "T14:00:00"), endAt: at(day + "T15:00:00") });
    const { context, page, writes } = await withTypedNote(day, task);
    const patched = saved(page);
    await close(page);
    await page.locator(".task-panel").waitFor({ state: "detached" });
    await page.locator(".right-panel .task-list-panel").waitFor();
    await patched;
    assert.deepEqual(writes.filter((w) => w.method === "PATCH").map((w) => w.body.note), ["写到一半"]);
    assert.equal(await storedNote(task.id, day), "写到一半");
    // Opened again, and Escape with nothing typed closes it as well.
    await openTask(page, task.id);
    await page.locator(".right-panel .task-panel").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".task-panel").waitFor({ state: "detached" });
    await context.close();
  });
}

// Escape pressed the moment the docked task shows closes it: the panel
// listens from the moment it is on the page, not from a later frame (the
// page's clock is held here, so no later frame comes).
test("Escape pressed as soon as the docked task shows closes it", async () => {
  const day = "2026-06-09";
  const task = await makeTask(program, { title: "马上关", startAt: at(day + "T14:00:00"), endAt: at(day + "T15:00:00") });
  const context = await newContext(browser, program, { viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  await page.clock.install({ time: at(day + "T08:00:00") });
  await page.goto(`${program.origin}/?d=${day}`);
  await page.locator(`[data-task-id="${task.id}"]`).first().waitFor();
  await page.clock.pauseAt(at(day + "T08:05:00"));
  await openTask(page, task.id);
  await page.locator(".right-panel .task-panel").waitFor();
  await page.keyboard.press("Escape");
  await page.locator(".task-panel").waitFor({ state: "detached", timeout: 5_000 });
  await page.locator(".right-panel .task-list-panel").waitFor({ timeout: 5_000 });
  await context.close();
});

test("Escape in the docked task's title puts the title back and keeps the task open", async () => {
  const day = "2026-06-08";
  const task = await makeTask(program, { title: "原来的", startAt: at(day + "T14:00:00"), endAt: at(day + "T15:00:00") });
  const context = await newContext(browser, program);
  const page = await context.newPage();
  await page.clock.install({ time: at(day + "T08:00:00") });
  await page.goto(`${program.origin}/?d=${day}`);
  await openTask(page, task.id);
  const title = page.locator(".right-panel .panel-title-input");
  await title.click();
  await title.pressSequentially("不要");
  await title.press("Escape");
  assert.equal(await title.inputValue(), "原来的");
  assert.equal(await page.locator(".right-panel .task-panel[data-mode='view']").count(), 1);
  await context.close();
});
