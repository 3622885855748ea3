// Photographs what a user sees first, in light and dark: the week, a week of
// short events, the month, the question asked before an occurrence of a
// repeating event is opened, the task panel, the task workspace and the
// settings. The real program runs headless on a fresh data folder, chromium
// draws the page.
//
//   TAMRISK_PROGRAM=build/tamrisk TAMRISK_CHROMIUM=/usr/bin/chromium node tests/browser/screens.mjs FOLDER
import path from "node:path";
import { mkdirSync } from "node:fs";
import { bootstrapOwner, closeAll, signedInContext, startWithBrowser } from "./harness.mjs";

const folder = path.resolve(process.argv[2] ?? "screens");
mkdirSync(folder, { recursive: true });
const at = (text) => new Date(text + "+08:00").getTime();

const { program, browser } = await startWithBrowser();
try {
  const token = await bootstrapOwner(program);
  const make = async (fields) => (await program.api("POST", "/api/tasks", { allDay: false, origin: "me", ...fields }, token)).json;
  await make({ title: "客户拜访", note: "带合同", startAt: at("2026-03-12T13:00:00"), endAt: at("2026-03-12T15:30:00"), color: "#5ECC89" });
  await make({ title: "出差", startAt: at("2026-03-12T08:00:00"), endAt: at("2026-03-14T18:00:00"), color: "#FD7941" });
  const review = await make({ title: "季度复盘", note: "带上数据", startAt: at("2026-03-11T15:00:00"), endAt: at("2026-03-11T16:30:00"), color: "#985DF6" });
  const standup = await make({ title: "站会", startAt: at("2026-03-09T09:30:00"), endAt: at("2026-03-09T10:00:00"), color: "#4CA8DF" });
  await program.api("PATCH", "/api/tasks/" + standup.id, { recurringRule: "workdays" }, token);
  // The week after: half-hour and quarter-hour events, with and without a note.
  const short = [
    ["一对一", "聊目标", "2026-03-16T10:00:00", 30, "#985DF6"],
    ["回电话", "", "2026-03-16T14:00:00", 15, "#ED201D"],
    ["代码评审：登录页", "看 PR", "2026-03-17T11:00:00", 30, "#4986E8"],
    ["买咖啡", "", "2026-03-18T15:30:00", 30, "#F4BE40"],
    ["周报", "写完发群里", "2026-03-19T17:00:00", 45, "#5ECC89"],
    ["订机票", "", "2026-03-20T09:00:00", 30, "#FD7941"],
  ];
  for (const [title, note, start, minutes, color] of short)
    await make({ title, note, startAt: at(start), endAt: at(start) + minutes * 60_000, color });
  await program.api("POST", "/api/invites", { email: "zhou@example.com" }, token);

  for (const theme of ["light", "dark"]) {
    const context = await signedInContext(browser, program, token, { viewport: { width: 1366, height: 800 } });
    await context.addInitScript((t) => localStorage.setItem("tamrisk.theme", t), theme);
    const page = await context.newPage();
    await page.clock.install({ time: at("2026-03-11T10:00:00") });
    const shot = async (name) => {
      const file = path.join(folder, `${name}-${theme}.png`);
      await page.screenshot({ path: file });
      console.log(file);
    };
    for (const [name, query] of [
      ["week", "?d=2026-03-09&view=week"],
      ["week-short", "?d=2026-03-16&view=week"],
      ["month", "?d=2026-03-09&view=month"],
    ]) {
      await page.goto(program.origin + "/" + query);
      await page.locator(name === "month" ? ".mg-chip" : ".tg-chip").first().waitFor();
      await shot(name);
    }
    await page.goto(program.origin + "/?d=2026-03-09");
    await page.locator(`.tg-chip[data-task-id="${standup.id}@${at("2026-03-11T09:30:00")}"]`).dblclick();
    await page.getByRole("dialog", { name: "重复活动" }).waitFor();
    await shot("repeat-question");
    await page.keyboard.press("Escape");
    await page.locator(`.tg-chip[data-task-id="${review.id}"]`).dblclick();
    await page.locator(".task-panel").waitFor();
    await shot("task-panel");
    await page.locator(".task-panel").getByRole("button", { name: "打开工作区" }).click();
    await page.locator(".workspace").waitFor();
    // The calendar slides aside as the workspace comes in.
    await page.waitForTimeout(600);
    await shot("workspace");

    await page.goto(program.origin + "/?d=2026-03-09");
    await page.locator(".tg-chip").first().waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings" })));
    const dialog = page.getByRole("dialog", { name: "设置" });
    for (const section of ["general", "profile", "agents"]) {
      await dialog.locator(`.settings-nav-item[data-section="${section}"]`).click();
      await page.waitForLoadState("networkidle");
      // The profile's invitations sit below its first screen.
      if (section === "profile") await dialog.locator(".invites-block .invite-row").first().scrollIntoViewIfNeeded();
      await shot("settings-" + section);
    }
    await context.close();
  }
} finally {
  await closeAll(browser, program);
}
