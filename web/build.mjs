// Builds the page into five files: index.html, the script and the style
// sheet under /assets/ with a content hash in their names, and the two small
// chunks the settings' update check loads on demand. The build fails when
// the page's own modules import each other in a circle, or when an import
// runs up from one floor of them to a higher one (floors.mjs).
//
//   node build.mjs [--out DIR]          the page (default: dist)
//   node build.mjs --unit [--out DIR]   the unit tests, for node --test
//
// TAMRISK_VERSION (CMake passes the program's project version) is the
// version the page shows; without it, the version in package.json.
import * as esbuild from "esbuild";
import { mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { checkFloors } from "./floors.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const unit = args.includes("--unit");
const outAt = args.indexOf("--out");
const out = path.resolve(outAt >= 0 ? args[outAt + 1] : path.join(here, unit ? "build-tests" : "dist"));

const version = process.env.TAMRISK_VERSION || JSON.parse(await readFile(path.join(here, "package.json"), "utf8")).version;

const common = {
  bundle: true,
  format: "esm",
  jsx: "automatic",
  jsxImportSource: "preact",
  logLevel: "warning",
  absWorkingDir: here,
  define: { __TAMRISK_VERSION__: JSON.stringify(version) },
};

// The first circle found among the static imports of the page's own
// modules (src/), as the list of files around it; null when there is none.
// Dynamic imports are left out: they load later and cannot deadlock the
// start of a module.
export function importCircle(inputs) {
  const own = (file) => file.startsWith("src/");
  const edges = new Map();
  for (const [file, input] of Object.entries(inputs)) {
    if (!own(file)) continue;
    edges.set(
      file,
      input.imports.filter((i) => i.kind !== "dynamic-import" && own(i.path)).map((i) => i.path),
    );
  }
  const state = new Map(); // 1: on the current path, 2: done
  const pathStack = [];
  const visit = (file) => {
    state.set(file, 1);
    pathStack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === 1) return [...pathStack.slice(pathStack.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    pathStack.pop();
    state.set(file, 2);
    return null;
  };
  for (const file of edges.keys()) {
    if (state.has(file)) continue;
    const found = visit(file);
    if (found) return found;
  }
  return null;
}

async function buildPage() {
  const upward = await checkFloors(path.join(here, "src"));
  if (upward.length > 0) throw new Error("imports run up the page's floors:\n  " + upward.join("\n  "));
  await rm(out, { recursive: true, force: true });
  const result = await esbuild.build({
    ...common,
    // The update chunks are entries of their own so they exist even before
    // a view imports them; a dynamic import resolves to the same file.
    entryPoints: { main: "src/main.tsx", updater: "src/chunks/updater.ts", restart: "src/chunks/restart.ts" },
    outdir: out,
    splitting: true,
    minify: true,
    target: "es2022",
    entryNames: "assets/[name]-[hash]",
    chunkNames: "assets/[name]-[hash]",
    assetNames: "assets/[name]-[hash]",
    metafile: true,
    legalComments: "none",
  });
  const circle = importCircle(result.metafile.inputs);
  if (circle) throw new Error("the page's modules import each other in a circle:\n  " + circle.join("\n  → "));
  const outputs = Object.entries(result.metafile.outputs);
  const rel = (file) => "/" + path.relative(out, path.resolve(here, file)).split(path.sep).join("/");
  const script = outputs.find(([, o]) => o.entryPoint === "src/main.tsx");
  if (!script) throw new Error("the page script is missing from the build");
  const style = script[1].cssBundle;
  if (!style) throw new Error("the style sheet is missing from the build");
  const template = await readFile(path.join(here, "src/index.html"), "utf8");
  const page = template.replace("%SCRIPT%", rel(script[0])).replace("%STYLE%", rel(style));
  await writeFile(path.join(out, "index.html"), page);
  const files = (await readdir(path.join(out, "assets"))).length + 1;
  if (files !== 5) throw new Error(`the build made ${files} files instead of five`);
}

async function buildUnitTests() {
  await rm(out, { recursive: true, force: true });
  await mkdir(path.join(out, "unit"), { recursive: true });
  const tests = (await readdir(path.join(here, "tests/unit"))).filter((f) => f.endsWith(".test.ts"));
  await esbuild.build({
    ...common,
    entryPoints: tests.map((f) => "tests/unit/" + f),
    outdir: path.join(out, "unit"),
    outExtension: { ".js": ".mjs" },
    platform: "node",
    target: "node20",
  });
}

// Run as a program, not when a test imports importCircle.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await (unit ? buildUnitTests() : buildPage());
