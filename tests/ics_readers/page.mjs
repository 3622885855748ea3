// Expands a calendar's loaded rows as the page does after a reload, with the
// page's own modules (web/src/lib/calendar.ts, bundled here by the web
// folder's esbuild), and prints what it shows:
//   node page.mjs LOADS
// LOADS is a JSON file of the loads the page made: [{from, to, selected,
// tasks, takenOut}], each the rows and taken-out starts the API answered for
// [from, to) and the day the view was on. One line "TASK_ID START_MS" for
// each task or occurrence starting in [from, to) of its load.
import { readFileSync, mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const esbuild = await import(pathToFileURL(path.join(web, "node_modules/esbuild/lib/main.js")).href);
const built = await esbuild.build({
  entryPoints: [path.join(web, "src/lib/calendar.ts")],
  bundle: true,
  format: "esm",
  platform: "neutral",
  write: false,
  logLevel: "error",
});
const folder = mkdtempSync(path.join(tmpdir(), "tamrisk-page-"));
const module = path.join(folder, "calendar.mjs");
writeFileSync(module, built.outputFiles[0].text);
const { expandTasks } = await import(pathToFileURL(module).href);
rmSync(folder, { recursive: true, force: true });

const lines = [];
for (const load of JSON.parse(readFileSync(process.argv[2], "utf8"))) {
  for (const shown of expandTasks(load.tasks, new Date(load.selected), load.takenOut)) {
    if (shown.startAt === null || shown.startAt === undefined) continue;
    if (shown.startAt < load.from || shown.startAt >= load.to) continue;
    const at = shown.id.indexOf("@");
    lines.push(`${at < 0 ? shown.id : shown.id.slice(0, at)} ${shown.startAt}`);
  }
}
console.log(lines.join("\n"));
