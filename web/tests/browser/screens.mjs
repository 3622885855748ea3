// Photographs what a user sees first, in light and dark: the week, the
// month, the question asked before an occurrence of a repeating event is
// opened, and the task panel. The real program runs headless on a fresh
// data folder, chromium draws the page.
//
//   TAMRISK_PROGRAM=build/tamrisk TAMRISK_CHROMIUM=/usr/bin/chromium node tests/browser/screens.mjs FOLDER
import path from "node:path";
import { mkdirSync } from "node:fs";
import { closeAll, newContext, startWithBrowser } from "./harness.mjs";

const folder = path.resolve(process.argv[2] ?? "screens");
mkdirSync(folder, { recursive: true });
const at = (text) => new Date(text + "+08:00").getTime();

const { program, browser } = await startWithBrowser();
try {
  const make = async (fields) => (await program.api("POST", "/api/tasks", { allDay: false, origin: "me", ...fields })).json;
  await make({ title: "客户拜访", note: "带合同", startAt: at("2026-03-12T13:00:00"), endAt: at("2026-03-12T15:30:00"), color: "#5ECC89" });
  await make({ title: "出差", startAt: at("2026-03-12T08:00:00"), endAt: at("2026-03-14T18:00:00"), color: "#FD7941" });
  const review = await make({ title: "季度复盘", note: "带上数据", startAt: at("2026-03-11T15:00:00"), endAt: at("2026-03-11T16:30:00"), color: "#985DF6" });
  const standup = await make({ title: "站会", startAt: at("2026-03-09T09:30:00"), endAt: at("2026-03-09T10:00:00"), color: "#4CA8DF" });
  await program.api("PATCH", "/api/tasks/" + standup.id, { recurringRule: "workdays" });

  for (const theme of ["light", "dark"]) {
    const context = await newContext(browser, program, { viewport: { width: 1366, height: 800 } });
    await context.addInitScript((t) => localStorage.setItem("tamrisk.theme", t), theme);
    const page = await context.newPage();
    await page.clock.install({ time: at("2026-03-11T10:00:00") });
    const shot = async (name) => {
      const file = path.join(folder, `${name}-${theme}.png`);
      await page.screenshot({ path: file });
      console.log(file);
    };
    for (const view of ["week", "month"]) {
      await page.goto(program.origin + `/?d=2026-03-09&view=${view}`);
      await page.locator(view === "week" ? ".tg-chip" : ".mg-chip").first().waitFor();
      await shot(view);
    }
    await page.goto(program.origin + "/?d=2026-03-09");
    await page.locator(`.tg-chip[data-task-id="${standup.id}@${at("2026-03-11T09:30:00")}"]`).dblclick();
    await page.getByRole("dialog", { name: "重复活动" }).waitFor();
    await shot("repeat-question");
    await page.keyboard.press("Escape");
    await page.locator(`.tg-chip[data-task-id="${review.id}"]`).dblclick();
    await page.locator(".task-panel").waitFor();
    await shot("task-panel");
    await context.close();
  }
} finally {
  await closeAll(browser, program);
}
