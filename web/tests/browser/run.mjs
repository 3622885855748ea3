// Runs the browser test files given (all of them when none is given) one
// file at a time; exits 77 (skipped) when no chromium is installed, since
// scripts/setup normally provides it.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const chromium = process.env.TAMRISK_CHROMIUM;
if (!chromium || !existsSync(chromium)) {
  console.log("browser tests skipped: chromium is not installed (scripts/setup installs it)");
  process.exit(77);
}
if (!process.env.TAMRISK_PROGRAM || !existsSync(process.env.TAMRISK_PROGRAM)) {
  console.error("TAMRISK_PROGRAM must name the built program");
  process.exit(1);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const given = process.argv.slice(2);
const files = given.length
  ? given.map((f) => path.resolve(f))
  : readdirSync(here)
      .filter((f) => f.endsWith(".test.mjs"))
      .map((f) => path.join(here, f));
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
