// The workspace's document keeps the last typing when the page goes away
// before its 800 ms autosave pause ends: the tab closed, the page left for
// another, or the desktop window asked to close. The save still reaches the
// server, signed in as the session is.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeAll, openTask, signedInContext, startWithBrowser } from "./harness.mjs";

const at = (text) => new Date(text + "+08:00").getTime();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let program;
let browser;
let token;
before(async () => ({ program, browser, token } = await startWithBrowser({ owner: true })));
after(() => closeAll(browser, program));

// The calendar on `day` with a task's workspace open, its document ready and
// a few words typed that the autosave has not yet sent: the page's timers
// stand still, so its 800 ms pause never ends by itself.
async function typedInWorkspace(day, title) {
  const made = await program.api(
    "POST",
    "/api/tasks",
    { title, startAt: at(day + "T10:00:00"), endAt: at(day + "T11:00:00"), allDay: false, origin: "me" },
    token,
  );
  assert.equal(made.status, 200, JSON.stringify(made.json));
  const task = made.json;
  const context = await signedInContext(browser, program, token, { viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.clock.install({ time: at(day + "T08:00:00") });
  const saves = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && /\/api\/docs\/[^/]+\/versions$/.test(new URL(r.url()).pathname)) saves.push(r);
  });
  await page.goto(`${program.origin}/?d=${day}`);
  await openTask(page, task.id);
  await page.locator(".task-panel").getByRole("button", { name: "打开工作区" }).click();
  const editor = page.getByRole("textbox", { name: "说明", exact: true });
  await page.locator(".ws-editor[placeholder^='在这儿写点什么']").waitFor();
  await page.clock.pauseAt(at(day + "T09:00:00"));
  await editor.click();
  await editor.pressSequentially("最后几个字");
  assert.equal(await page.locator(".ws-save-state").textContent(), "保存中…");
  assert.equal(saves.length, 0, "the pause has not ended");
  return { context, page, task, saves };
}

// The texts the server keeps of the task's document, newest first. The
// server refuses a save without the session, so a text here came signed in.
async function textsNow(taskId) {
  const docs = await program.api("GET", `/api/tasks/${taskId}/docs`, undefined, token);
  const doc = docs.json?.[0];
  if (!doc) return [];
  const versions = await program.api("GET", `/api/docs/${doc.id}/versions`, undefined, token);
  const texts = [];
  for (const v of versions.json ?? []) texts.push((await program.api("GET", `/api/doc-versions/${v.id}/content`, undefined, token)).json.text);
  return texts;
}

// The same, once the server keeps a text: a closing page does not wait for
// the save on its way.
async function savedTexts(taskId) {
  for (let i = 0; i < 600; i++) {
    const texts = await textsNow(taskId);
    if (texts.length > 0) return texts;
    await sleep(100);
  }
  return [];
}

const GOING_AWAY = [
  ["the tab closes", (page) => page.close()],
  ["the page is left for another", (page) => page.goto(program.origin + "/share/none")],
  [
    "the desktop window asks to close",
    // What the window shell runs in the page before it lets the window go.
    async (page, task) => {
      const waited = await page.evaluate(async () => {
        const waits = [];
        window.dispatchEvent(new CustomEvent("tamrisk:window-closing", { detail: { waitUntil: (p) => waits.push(p) } }));
        await Promise.allSettled(waits);
        return waits.length;
      });
      assert.ok(waited > 0, "the page hands the shell its save to wait for");
      // The shell lets the window go only now: the save is already kept.
      assert.deepEqual(await textsNow(task.id), ["最后几个字"]);
    },
  ],
];

for (const [i, [way, goAway]] of GOING_AWAY.entries()) {
  test(`typing in the workspace is saved when ${way} within the autosave pause`, async () => {
    const { context, page, task } = await typedInWorkspace(`2026-09-0${i + 1}`, "收尾 " + i);
    await goAway(page, task);
    assert.deepEqual(await savedTexts(task.id), ["最后几个字"]);
    await context.close();
  });
}
