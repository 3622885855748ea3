import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installFetch, installStorages, jsonAnswer, type SeenRequest } from "../support/fake_browser";
import { apiRequest, apiUpload, isUnauthorized, writeCount } from "../../src/lib/request";
import { api } from "../../src/lib/client";
import { setToken } from "../../src/lib/storage";

let seen: SeenRequest[];
let answer: (req: SeenRequest) => Response;
beforeEach(() => {
  installStorages();
  answer = () => jsonAnswer(200, { ok: true });
  seen = installFetch((req) => answer(req));
});

test("requests go under /api with the JSON type and the bearer token", async () => {
  assert.deepEqual(await apiRequest("/members"), { ok: true });
  assert.deepEqual(seen[0], { url: "/api/members", method: "GET", headers: { "content-type": "application/json" }, body: undefined });
  setToken("tok");
  await apiRequest("/tasks", { method: "POST", body: "{}", headers: { "x-extra": "1" } });
  assert.deepEqual(seen[1]!.headers, { "content-type": "application/json", "x-extra": "1", authorization: "Bearer tok" });
});

test("only successful writes outside /sync/ raise the write count", async () => {
  const cases: [string, string | undefined, number, number][] = [
    ["/members", undefined, 200, 0],
    ["/sync/push", "POST", 200, 0],
    ["/tasks/t1", "PATCH", 200, 1],
    ["/tasks/t1", "patch", 200, 1],
    ["/tasks/t1", "PATCH", 409, 0],
    ["/tasks/t1", "DELETE", 204, 1],
  ];
  for (const [path, method, status, raise] of cases) {
    answer = () => (status === 204 ? new Response(null, { status }) : jsonAnswer(status, {}));
    const before = writeCount();
    await apiRequest(path, method ? { method } : {}).catch(() => {});
    assert.equal(writeCount() - before, raise, `${method ?? "GET"} ${path} ${status}`);
  }
  const before = writeCount();
  await apiUpload("/tasks/t1/files?name=a", "bytes");
  assert.equal(writeCount(), before, "uploads do not count");
  assert.equal(seen.at(-1)!.headers["content-type"], undefined);
});

test("error answers become the server's message or the status line", async () => {
  const cases: [Response, string][] = [
    [jsonAnswer(404, { error: "找不到：任务" }, "Not Found"), "找不到：任务"],
    [jsonAnswer(404, { error: "" }, "Not Found"), "404 Not Found — /tasks/abc"],
    [new Response("plain text", { status: 500, statusText: "Internal Server Error" }), "500 Internal Server Error — /tasks/abc"],
  ];
  for (const [res, text] of cases) {
    answer = () => res;
    await assert.rejects(apiRequest("/tasks/abc"), (e: Error) => e.message === text && !isUnauthorized(e));
  }
  answer = () => jsonAnswer(401, { error: "请先登录" });
  await assert.rejects(apiRequest("/members"), (e: Error) => isUnauthorized(e) && e.message === "需要登录" && e.name === "Unauthorized");
});

test("client methods build their paths and bodies", async () => {
  const cases: [() => Promise<unknown>, string, string, unknown][] = [
    [() => api.tasksInRange(1, 2), "GET", "/api/tasks?from=1&to=2", undefined],
    [() => api.search("a b&c"), "GET", "/api/search?q=a%20b%26c&limit=50", undefined],
    [() => api.detachOccurrence("t1", 5), "POST", "/api/tasks/t1/detach", '{"startAt":5}'],
    [() => api.bookingInfo("ab/cd"), "GET", "/api/book/ab%2Fcd", undefined],
    [() => api.createAgentCode("bot"), "POST", "/api/agents/invite-code", '{"label":"bot","scopes":["read","tasks:write","me:write"]}'],
    [() => api.inviteToTaskInternal("t1", "m1"), "POST", "/api/tasks/t1/invites", '{"memberId":"m1","deliver":"internal"}'],
    [() => api.mountEntries("m1"), "GET", "/api/mounts/m1/entries?path=", undefined],
    [() => api.logout(), "POST", "/api/auth/logout", undefined],
  ];
  for (const [call, method, url, body] of cases) {
    await call();
    assert.deepEqual([seen.at(-1)!.method, seen.at(-1)!.url, seen.at(-1)!.body], [method, url, body]);
  }
  assert.equal(api.versionUrl("v1"), "/api/files/versions/v1/content");
});
