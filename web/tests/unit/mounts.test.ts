import { test } from "node:test";
import assert from "node:assert/strict";
import * as m from "../../src/lib/mounts";

test("entry sizes step from bytes to gigabytes", () => {
  const cases: [number, string][] = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
    [1_073_741_823, "1024.0 MB"],
    [1_073_741_824, "1.00 GB"],
    [5_905_580_032, "5.50 GB"],
  ];
  for (const [bytes, text] of cases) assert.equal(m.mountEntrySize(bytes), text, String(bytes));
});

test("crumbs lead to every folder on the way", () => {
  assert.deepEqual(m.crumbs(""), []);
  assert.deepEqual(m.crumbs("a/b c/d"), [
    { name: "a", path: "a" },
    { name: "b c", path: "a/b c" },
    { name: "d", path: "a/b c/d" },
  ]);
});

test("a child of the root is its name alone", () => {
  assert.equal(m.childPath("", "docs"), "docs");
  assert.equal(m.childPath("docs/2026", "三月"), "docs/2026/三月");
});
