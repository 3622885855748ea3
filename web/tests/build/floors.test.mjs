// The check that keeps every import of the page on its own floor or below.
import { test } from "node:test";
import assert from "node:assert/strict";
import { floorViolations } from "../../floors.mjs";

test("an import that runs up a floor or out of the sources is named; one that stays level or goes down passes", () => {
  const cases = [
    // [module, its text, the imports named]
    ["lib/a.ts", 'import { b } from "./b";', []],
    ["lib/a.ts", 'import { x } from "../panel/TaskPanel";', ["../panel/TaskPanel"]],
    ["lib/a.ts", 'import type { AppSlices } from "../app/CalendarApp";', ["../app/CalendarApp"]],
    ["lib/a.ts", 'export { Modal } from "../dialogs/Modal";', ["../dialogs/Modal"]],
    ["lib/a.ts", 'import "../styles/panel.css";', ["../styles/panel.css"]],
    ["lib/a.ts", 'const m = await import("../settings/SettingsDialog");', ["../settings/SettingsDialog"]],
    ["lib/a.ts", 'const m = await import("../chunks/updater");', []],
    ["chunks/c.ts", 'import { api } from "../lib/client";', []],
    ["lib/a.ts", 'import {\n  one,\n  two,\n} from "../grid/actions";', ["../grid/actions"]],
    ["panel/P.tsx", 'import type { AppState } from "../app/state";', ["../app/state"]],
    ["panel/P.tsx", 'import { PlacePicker } from "../place/PlacePicker";\nimport { api } from "../lib/client";', []],
    ["panel/P.tsx", 'import { render } from "preact";', []],
    ["app/A.tsx", 'import { TaskPanel } from "../panel/TaskPanel";\nimport { api } from "../lib/client";', []],
    ["app/A.tsx", 'import { render } from "../main";', ["../main"]],
    ["main.tsx", 'import { CalendarApp } from "./app/CalendarApp";', []],
    ["lib/a.ts", 'import data from "../../tests/data/cases.json";', ["../../tests/data/cases.json"]],
    ["lib/a.ts", '// once came from "../panel/TaskPanel"\n/* import x from "../app/A"; */', []],
  ];
  for (const [file, text, named] of cases) {
    const lines = floorViolations({ [file]: text });
    assert.equal(lines.length, named.length, `${file}: ${text}\n${lines.join("\n")}`);
    named.forEach((specifier, i) => assert.ok(lines[i].startsWith(`src/${file}: `) && lines[i].includes(specifier), lines[i]));
  }
});
