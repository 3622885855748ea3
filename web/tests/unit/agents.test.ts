import { test } from "node:test";
import assert from "node:assert/strict";
import * as a from "../../src/lib/agents";

test("the copied instruction names the server's address and the code", () => {
  const lines = a.agentInstruction("c0de", "http://192.168.1.5:9100").split("\n");
  assert.equal(lines.length, 5);
  assert.equal(lines[0], "Tamrisk 的邀请码是 c0de。请按这个码加入 Tamrisk：");
  assert.equal(
    lines[2],
    "②调 MCP 工具 redeem_code(code) 或 POST http://192.168.1.5:9100/api/agent/redeem {code} 换长期 token；",
  );
  assert.equal(lines[4], "这个码 7 天内有效、只能用一次。");
});

const MIN = 60_000;
const now = 100 * 60 * MIN;

test("the joined notice looks back ten minutes unless acknowledged later", () => {
  const cases: [string, { label?: string; usedAt?: number }[], number, string | null][] = [
    ["used 11 minutes ago", [{ label: "bot", usedAt: now - 11 * MIN }], 0, null],
    ["used 2 minutes ago", [{ label: "bot", usedAt: now - 2 * MIN }], 0, "bot"],
    ["acknowledged after its use", [{ label: "bot", usedAt: now - 2 * MIN }], now - MIN, null],
    ["acknowledged before its use", [{ label: "bot", usedAt: now - 2 * MIN }], now - 3 * MIN, "bot"],
    ["unused", [{ label: "bot" }], 0, null],
    ["without a label", [{ usedAt: now - MIN }], 0, "agent"],
    [
      "two used since the last pass",
      [
        { label: "later", usedAt: now - MIN },
        { label: "earlier", usedAt: now - 2 * MIN },
      ],
      0,
      "later",
    ],
  ];
  for (const [name, codes, ack, label] of cases) {
    const found = a.takeJoined(codes, a.joinedThreshold(now, ack));
    assert.equal(found?.label ?? null, label, name);
  }
});

test("a code once announced is not announced again", () => {
  const codes = [{ label: "bot", usedAt: now - MIN }];
  const first = a.takeJoined(codes, a.joinedThreshold(now, 0));
  assert.equal(first?.threshold, now - MIN + 1);
  assert.equal(a.takeJoined(codes, first!.threshold), null);
});
