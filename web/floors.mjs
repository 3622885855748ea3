// The page's modules stand on three floors, and an import may only name its
// own floor or one below it:
//
//   lib/ (and chunks/, the parts of it loaded on demand)   pure modules: the
//        API client, the records, the rules; they import no component
//   every other folder                                     the components: views,
//        dialogs and the styles they carry
//   app/                                                   the root, the top floor
//
// main.tsx, beside the folders, starts the root and may import anything.
// Type-only imports count: a type that a lower floor needs from a higher one
// belongs lower down. The build runs the check over src/ before bundling
// (esbuild drops type imports, so its own import graph cannot tell them).
//
//   node floors.mjs            checks src/ and lists what runs up
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const floorNames = ["lib", "components", "app", "main"];

// The floor of a file named relative to src/.
export function floorOf(file) {
  const slash = file.indexOf("/");
  if (slash < 0) return 3;
  const folder = file.slice(0, slash);
  if (folder === "lib" || folder === "chunks") return 0;
  if (folder === "app") return 2;
  return 1;
}

const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");

// The relative specifiers a module imports: static, type-only, re-exported,
// for its side effects and dynamic.
export function importsOf(text) {
  const found = [];
  const patterns = [/\bfrom\s*["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']/g, /\bimport\s*["']([^"']+)["']/g];
  const code = withoutComments(text);
  for (const pattern of patterns) for (const match of code.matchAll(pattern)) if (match[1].startsWith(".")) found.push(match[1]);
  return found;
}

// One line per import that runs up a floor or out of src/, for the modules
// given as { "lib/x.ts": text, ... } (paths relative to src/).
export function floorViolations(modules) {
  const out = [];
  for (const [file, text] of Object.entries(modules)) {
    const from = floorOf(file);
    for (const specifier of importsOf(text)) {
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), specifier));
      if (target.startsWith("../")) out.push(`src/${file}: imports ${specifier}, outside the page's sources`);
      else if (floorOf(target) > from)
        out.push(`src/${file}: ${floorNames[from]} imports ${specifier} on the higher floor ${floorNames[floorOf(target)]}`);
    }
  }
  return out;
}

// The check over a sources folder (src/).
export async function checkFloors(srcDir) {
  const modules = {};
  for (const entry of await readdir(srcDir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.(ts|tsx|js|mjs)$/.test(entry.name)) continue;
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    modules[path.relative(srcDir, full).split(path.sep).join("/")] = await readFile(full, "utf8");
  }
  return floorViolations(modules);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const wrong = await checkFloors(path.join(path.dirname(fileURLToPath(import.meta.url)), "src"));
  if (wrong.length > 0) {
    console.error("imports run up the page's floors:\n  " + wrong.join("\n  "));
    process.exit(1);
  }
}
