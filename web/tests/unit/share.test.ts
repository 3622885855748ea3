import { test } from "node:test";
import assert from "node:assert/strict";
import * as s from "../../src/lib/share";

const DAY = 86_400_000;
const share = (over: Partial<s.ShareRecord>): s.ShareRecord => ({
  id: "s",
  token: "tok",
  scope: "all",
  alive: true,
  createdAt: 1_000,
  expiresAt: 1_000 + 3650 * DAY,
  ...over,
});

test("the subscription reused is the first live share of the whole calendar lasting over 3,000 days", () => {
  const cases: [string, s.ShareRecord[], string | null][] = [
    ["3,650 days", [share({ id: "a" })], "a"],
    ["exactly 3,000 days", [share({ id: "a", expiresAt: 1_000 + 3000 * DAY })], null],
    ["3,000 days and 1 ms", [share({ id: "a", expiresAt: 1_000 + 3000 * DAY + 1 })], "a"],
    ["revoked", [share({ id: "a", alive: false })], null],
    ["one task's share", [share({ id: "a", scope: "task" })], null],
    ["no expiry", [share({ id: "a", expiresAt: null })], null],
    ["a 30-day link first", [share({ id: "a", expiresAt: 1_000 + 30 * DAY }), share({ id: "b" })], "b"],
    ["two subscriptions", [share({ id: "a" }), share({ id: "b" })], "a"],
  ];
  for (const [name, shares, id] of cases) assert.equal(s.reusableSubscription(shares)?.id ?? null, id, name);
});

test("share addresses are built on the page's origin", () => {
  assert.equal(s.subscriptionAddress("http://192.168.1.5:8787", "ab12"), "http://192.168.1.5:8787/share/ics/ab12.ics");
  assert.equal(s.shareLinkAddress("http://127.0.0.1:8787", "ab12"), "http://127.0.0.1:8787/share/ab12");
});

test("loopback hosts raise the warning, network addresses do not", () => {
  const cases: [string, boolean][] = [
    ["127.0.0.1:8787", true],
    ["127.0.0.1", true],
    ["127.1.2.3:9000", true],
    ["localhost:8787", true],
    ["localhost", true],
    ["[::1]:8787", true],
    ["0.0.0.0:8787", true],
    ["192.168.1.5:8787", false],
    ["10.0.0.127:8787", false],
    ["localhost.example.com", false],
  ];
  for (const [host, loopback] of cases) assert.equal(s.isLoopbackHost(host), loopback, host);
});

test("query values of a feed address are masked, the rest is shown whole", () => {
  const cases: [string, string][] = [
    ["https://cal.example.com/feed.ics?user=a&key=b", "https://cal.example.com/feed.ics?user=•••&key=•••"],
    ["https://cal.example.com/feed.ics", "https://cal.example.com/feed.ics"],
    ["https://x.example/p?token=", "https://x.example/p?token=•••"],
    ["https://x.example/p?flag&key=s=e=cret", "https://x.example/p?flag&key=•••"],
    ["https://x.example/a=b/p?k=v?w", "https://x.example/a=b/p?k=•••"],
  ];
  for (const [address, shown] of cases) assert.equal(s.maskQueryValues(address), shown, address);
});

test("the example feed address takes the port of the page's own origin", () => {
  const cases: [string, string][] = [
    ["http://127.0.0.1:8787", "http://<局域网IP>:8787/api/export.ics"],
    ["http://127.0.0.1:41234", "http://<局域网IP>:41234/api/export.ics"],
    ["http://tamrisk.local", "http://<局域网IP>:80/api/export.ics"],
  ];
  for (const [origin, example] of cases) assert.equal(s.feedExample(origin), example, origin);
});
