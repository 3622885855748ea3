// The agents' MCP bridge (tools/tamrisk-mcp/server.py) driven by the
// protocol's own TypeScript client over stdio, against the real program
// headless on loopback: each tool must answer what its agent route answers,
// and a refusal of the server must reach the agent as a tool error with the
// server's own text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";
import { bootstrapOwner, closeAll, startProgram } from "../../web/tests/browser/harness.mjs";

const python = process.env.TAMRISK_PYTHON || "python3";
const bridge = process.env.TAMRISK_MCP_BRIDGE;
assert.ok(bridge, "TAMRISK_MCP_BRIDGE must name tools/tamrisk-mcp/server.py");

// The tools AGENTS.md names, in its order.
const DOCUMENTED_TOOLS = [
  "redeem_code", "whoami", "members", "list_events", "create_event", "update_event", "write_note",
  "plan_day", "undo_plan", "create_invite", "book_meeting", "read_session", "append_session",
  "invites", "accept_invite", "decline_invite", "availability",
];

let program;
let ownerSession;
// A planner (read, tasks:write, me:write: the owner's usual grant) and a
// writer that may also write documents and invite.
let planner;
let writer;
const clients = [];

async function inviteCode(scopes) {
  const made = await program.api("POST", "/api/agents/invite-code", { label: "mcp " + scopes.join(" "), scopes }, ownerSession);
  assert.equal(made.status, 200, JSON.stringify(made.json));
  return made.json.code;
}

async function redeemed(scopes) {
  const answer = await program.api("POST", "/api/agent/redeem", { code: await inviteCode(scopes) });
  assert.equal(answer.status, 200, JSON.stringify(answer.json));
  return answer.json;
}

// A connected SDK client whose bridge has `env`; its standard error is kept.
async function connect(env) {
  const transport = new StdioClientTransport({ command: python, args: [bridge], env, stderr: "pipe" });
  const said = { text: "" };
  transport.stderr.on("data", (chunk) => (said.text += chunk));
  const client = new Client({ name: "tamrisk-bridge-test", version: "1.0.0" });
  await client.connect(transport);
  clients.push(client);
  return { client, said };
}

const agentEnv = (token) => ({ TAMRISK_URL: program.origin, TAMRISK_TOKEN: token });

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return { failed: result.isError === true, text: result.content[0].text };
}

// The tool's answer, which must be a success.
async function value(client, name, args = {}) {
  const { failed, text } = await call(client, name, args);
  assert.equal(failed, false, `${name}: ${text}`);
  return JSON.parse(text);
}

const at = (text) => Date.parse(text);

before(async () => {
  program = await startProgram({ TZ: "Asia/Shanghai" });
  ownerSession = await bootstrapOwner(program);
  planner = await redeemed(["read", "tasks:write", "me:write"]);
  writer = await redeemed(["read", "tasks:write", "docs:write", "invites:create"]);
});

after(async () => {
  for (const client of clients) await client.close();
  await closeAll(null, program);
});

test("the SDK client connects, pings and lists the seventeen documented tools with their schemas", async () => {
  const { client } = await connect(agentEnv(planner.token));
  assert.equal(client.getServerVersion().name, "tamrisk");
  assert.match(client.getInstructions(), /plan_day/);
  assert.deepEqual(await client.ping(), {});
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), DOCUMENTED_TOOLS);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.ok(tool.description.length > 0, tool.name);
    for (const name of tool.inputSchema.required ?? []) assert.ok(name in tool.inputSchema.properties, `${tool.name}.${name}`);
  }
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool.inputSchema]));
  // The arguments carry the routes' own body names.
  assert.deepEqual(Object.keys(byName.create_event.properties).sort(),
    ["allDay", "as", "endAt", "kind", "note", "participants", "place", "startAt", "title"]);
  assert.deepEqual(Object.keys(byName.book_meeting.properties).sort(), ["durationMinutes", "from", "memberId", "title", "to"]);
  assert.deepEqual(Object.keys(byName.plan_day.properties).sort(), ["items", "title"]);
  assert.deepEqual(Object.keys(byName.undo_plan.properties), ["planId"]);
});

test("without a token redeem_code joins the agent and the rest of the session speaks as it", async () => {
  const code = await inviteCode(["read"]);
  const { client, said } = await connect({ TAMRISK_URL: program.origin });
  const tokenless = await call(client, "whoami");
  assert.deepEqual(tokenless, { failed: true, text: "401 缺少 Authorization: Bearer <agent token>" });

  const joined = await value(client, "redeem_code", { code });
  assert.match(joined.token, /^[0-9a-f]{64}$/);
  const me = await value(client, "whoami");
  assert.equal(me.agent.id, joined.memberId);
  assert.deepEqual(me.token.scopes, ["read"]);

  const again = await call(client, "redeem_code", { code });
  assert.deepEqual(again, { failed: true, text: "400 这个码不能用（过期、已用过、或不是这个服务器发的）" });
  assert.equal(said.text.includes(joined.token), false, said.text);
});

test("create_event, update_event and list_events do what the agent task routes do", async () => {
  const { client, said } = await connect(agentEnv(planner.token));
  const made = await value(client, "create_event", {
    title: "设计评审",
    startAt: "2031-05-08T15:00:00+08:00",
    endAt: at("2031-05-08T16:00:00+08:00"),
    note: "带原型",
  });
  const task = made.task;
  assert.equal(task.startAt, at("2031-05-08T07:00:00Z"));
  assert.equal(task.endAt, at("2031-05-08T08:00:00Z"));
  assert.equal(task.origin, "agent");
  assert.equal(task.assigneeId, planner.memberId);

  const changed = await value(client, "update_event", { id: task.id, patch: { title: "设计评审（改）", endAt: "2031-05-08T08:30:00Z" } });
  assert.equal(changed.task.title, "设计评审（改）");
  assert.equal(changed.task.endAt, at("2031-05-08T08:30:00Z"));

  const direct = await program.api("GET", "/api/agent/tasks", undefined, planner.token);
  const stored = direct.json.tasks.find((entry) => entry.id === task.id);
  const windows = [
    [{ from: "2031-05-08T00:00:00+08:00", to: "2031-05-09T00:00:00+08:00" }, true],
    [{ from: at("2031-05-08T08:29:00Z"), to: at("2031-05-08T09:00:00Z") }, true],
    [{ from: "2031-05-08T08:30:00Z", to: "2031-05-08T09:00:00Z" }, false],
    [{ from: "2031-05-07T00:00:00Z", to: "2031-05-08T07:00:00Z" }, false],
    [{}, true],
  ];
  for (const [window, inside] of windows) {
    const listed = await value(client, "list_events", window);
    assert.deepEqual(listed.tasks.find((entry) => entry.id === task.id), inside ? stored : undefined, JSON.stringify(window));
  }
  assert.equal((await value(client, "list_events", { limit: 1 })).tasks.length, 1);
  assert.equal(said.text.includes(planner.token), false, said.text);
});

test("list_events keeps a repeating task in the windows after its series began, whose occurrences fall there", async () => {
  const { client } = await connect(agentEnv(planner.token));
  const first = at("2031-08-04T10:00:00+08:00"); // a Monday
  const hour = 3_600_000;
  const series = await program.api("POST", "/api/tasks", { title: "每周例会", startAt: first, endAt: first + hour }, ownerSession);
  assert.equal(series.status, 200, JSON.stringify(series.json));
  const weekly = await program.api("PATCH", `/api/tasks/${series.json.id}`, { recurringRule: "weekly:1" }, ownerSession);
  assert.equal(weekly.status, 200, JSON.stringify(weekly.json));
  const once = await program.api("POST", "/api/tasks", { title: "只开一次", startAt: first, endAt: first + hour }, ownerSession);
  assert.equal(once.status, 200, JSON.stringify(once.json));

  const windows = [
    // [window, the series listed, the one-off listed]
    [{ from: "2031-08-04T00:00:00+08:00", to: "2031-08-05T00:00:00+08:00" }, true, true],
    [{ from: "2031-09-01T00:00:00+08:00", to: "2031-09-08T00:00:00+08:00" }, true, false],
    [{ from: "2031-09-01T00:00:00+08:00" }, true, false],
    [{ from: "2031-07-01T00:00:00+08:00", to: "2031-08-04T00:00:00+08:00" }, false, false],
  ];
  for (const [window, seriesListed, onceListed] of windows) {
    const ids = (await value(client, "list_events", window)).tasks.map((task) => task.id);
    assert.equal(ids.includes(series.json.id), seriesListed, `series in ${JSON.stringify(window)}`);
    assert.equal(ids.includes(once.json.id), onceListed, `one-off in ${JSON.stringify(window)}`);
  }
});

test("plan_day makes the pending draft the owner applies, and undo_plan takes back the latest applied plan", async () => {
  const { client } = await connect(agentEnv(planner.token));
  const drafted = await value(client, "plan_day", {
    title: "周四的安排",
    items: [
      { title: "写周报", startAt: "2031-05-15T09:00:00+08:00", endAt: "2031-05-15T10:00:00+08:00" },
      { title: "回邮件", startAt: at("2031-05-15T10:30:00+08:00"), endAt: at("2031-05-15T11:00:00+08:00"), note: "先回客户" },
    ],
  });
  assert.equal(drafted.status, "pending");
  assert.equal(drafted.count, 2);
  const pending = await program.api("GET", "/api/plans/pending", undefined, ownerSession);
  assert.equal(pending.status, 200, JSON.stringify(pending.json));
  assert.ok(JSON.stringify(pending.json).includes(drafted.id), JSON.stringify(pending.json));
  const applied = await program.api("POST", `/api/plans/${drafted.id}/apply`, {}, ownerSession);
  assert.equal(applied.status, 200, JSON.stringify(applied.json));

  const undone = await value(client, "undo_plan");
  assert.equal(undone.planId, drafted.id);
  assert.equal(undone.undone, 2);
  const direct = await program.api("POST", "/api/agent/plan/undo", {}, planner.token);
  assert.deepEqual(await call(client, "undo_plan", {}), { failed: true, text: `${direct.status} ${direct.json.error}` });
});

test("a refusal of the server comes back as a tool error carrying the server's own text", async () => {
  const { client } = await connect(agentEnv(planner.token));
  const { task } = await value(client, "create_event", { title: "被拒的活动", startAt: at("2031-06-01T01:00:00Z"), endAt: at("2031-06-01T02:00:00Z") });
  const cases = [
    // [tool, arguments, the same request made directly]
    ["write_note", { id: task.id, content: "笔记" }, ["POST", `/api/agent/tasks/${task.id}/docs`, { content: "笔记" }]],
    ["append_session", { id: task.id, body: "一句话" }, ["POST", `/api/agent/tasks/${task.id}/session`, { body: "一句话" }]],
    ["create_invite", { taskId: task.id, memberId: writer.memberId }, ["POST", "/api/agent/invites", { taskId: task.id, memberId: writer.memberId }]],
    ["book_meeting", { memberId: writer.memberId, from: 0, to: 1 }, ["POST", "/api/agent/book-meeting", { memberId: writer.memberId, from: 0, to: 1 }]],
    ["update_event", { id: "no-such-task", patch: { title: "x" } }, ["PATCH", "/api/agent/tasks/no-such-task", { title: "x" }]],
    ["update_event", { id: task.id, patch: {} }, ["PATCH", `/api/agent/tasks/${task.id}`, {}]],
  ];
  for (const [tool, args, [method, route, body]] of cases) {
    const direct = await program.api(method, route, body, planner.token);
    assert.ok(direct.status >= 400 && typeof direct.json.error === "string", `${tool}: ${JSON.stringify(direct.json)}`);
    assert.deepEqual(await call(client, tool, args), { failed: true, text: `${direct.status} ${direct.json.error}` }, tool);
  }
  const scopeRefusal = await call(client, "write_note", { id: task.id, content: "笔记" });
  assert.match(scopeRefusal.text, /^403 .*docs:write/);

  const { client: stranger } = await connect(agentEnv("0".repeat(64)));
  assert.deepEqual(await call(stranger, "members"), { failed: true, text: "401 这个 agent token 不认识" });
});

test("arguments the bridge cannot pass on are refused before any call, naming what it accepts", async () => {
  const { client } = await connect(agentEnv(planner.token));
  const cases = [
    ["create_event", { title: "x", start_at: 1, end_at: 2 }, /create_event 不认识参数 start_at；能用的是：title、startAt/],
    ["create_event", { title: "x", startAt: "下周一", endAt: 2 }, /startAt 看不懂："下周一"/],
    ["update_event", { id: "x", patch: "title=y" }, /patch 应该是一个对象/],
    ["read_session", {}, /read_session 缺少参数 id/],
    ["accept_invite", { id: " " }, /accept_invite 缺少参数 id/],
  ];
  for (const [tool, args, expected] of cases) {
    const refused = await call(client, tool, args);
    assert.equal(refused.failed, true, tool);
    assert.match(refused.text, expected);
  }
  // Nothing of the first two reached the calendar.
  const direct = await program.api("GET", "/api/agent/tasks", undefined, planner.token);
  assert.equal(direct.json.tasks.some((entry) => entry.title === "x"), false);
});

test("the remaining tools answer exactly what their routes answer, ids staying one path segment", async () => {
  const { client } = await connect(agentEnv(writer.token));
  const meeting = await value(client, "book_meeting", {
    member_id: planner.memberId, // the guide's spelling is accepted too
    from: "2031-07-01T09:00:00+08:00",
    to: "2031-07-01T18:00:00+08:00",
    durationMinutes: 45,
    title: "对一下进度",
  });
  assert.equal(meeting.startAt, at("2031-07-01T09:00:00+08:00"));
  assert.equal(meeting.endAt - meeting.startAt, 45 * 60_000);
  assert.equal(meeting.note, `已邀请 ${(await value(client, "members")).members.find((m) => m.id === planner.memberId).name}`);

  const note = await value(client, "write_note", { id: meeting.taskId, note: "议程：一、二、三" });
  assert.equal(note.created, true);
  assert.equal((await value(client, "write_note", { id: meeting.taskId, content: "议程：一、二、三" })).created, false);
  const line = await value(client, "append_session", { task_id: meeting.taskId, text: "我先到" });
  assert.equal(line.body, "我先到");
  const { task: review } = await value(client, "create_event", { title: "评审", startAt: at("2031-07-02T01:00:00Z"), endAt: at("2031-07-02T02:00:00Z") });
  const invite = await value(client, "create_invite", { taskId: review.id, memberId: planner.memberId });
  assert.equal(invite.status, "pending");

  const { client: invitee } = await connect(agentEnv(planner.token));
  const reads = [
    ["whoami", {}, "/api/agent/whoami"],
    ["members", {}, "/api/agent/members"],
    ["invites", {}, "/api/agent/invites"],
    ["read_session", { id: meeting.taskId }, `/api/agent/tasks/${meeting.taskId}/session`],
    ["availability", { members: [planner.memberId, writer.memberId], from: "2031-07-01T09:00:00+08:00", to: "2031-07-01T18:00:00+08:00", min_minutes: 30 },
      `/api/agent/availability?members=${planner.memberId},${writer.memberId}&from=${at("2031-07-01T09:00:00+08:00")}&to=${at("2031-07-01T18:00:00+08:00")}&min_minutes=30`],
  ];
  for (const [tool, args, route] of reads) {
    const direct = await program.api("GET", route, undefined, planner.token);
    assert.equal(direct.status, 200, `${tool}: ${JSON.stringify(direct.json)}`);
    assert.deepEqual(await value(invitee, tool, args), direct.json, tool);
  }
  const pending = (await value(invitee, "invites")).invites.map((entry) => entry.id).sort();
  assert.equal(pending.length, 2); // book_meeting's and create_invite's
  assert.deepEqual(await value(invitee, "accept_invite", { invite_id: pending[0] }), { ok: true, status: "accepted" });
  assert.deepEqual(await value(invitee, "decline_invite", { id: pending[1] }), { ok: true, status: "declined" });
  assert.deepEqual((await value(invitee, "invites")).invites, []);

  // An id is one path segment: it cannot walk to another route.
  const walked = await program.api("GET", "/api/agent/tasks/..%2F..%2Fwhoami/session", undefined, planner.token);
  assert.deepEqual(await value(invitee, "read_session", { id: "../../whoami" }), walked.json);
  assert.deepEqual(walked.json, { messages: [] });
});

// The wire itself, without the SDK: version negotiation, notifications,
// malformed input, and nothing on standard output but protocol messages.
test("over a bare pipe the bridge negotiates the version and answers only requests, each on one line", async () => {
  const token = planner.token;
  const child = spawn(python, [bridge], { env: { PATH: process.env.PATH, TAMRISK_URL: program.origin, TAMRISK_AGENT_TOKEN: token } });
  let out = "";
  let err = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  child.stderr.on("data", (chunk) => (err += chunk));
  const sent = [
    { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "t", version: "1" } } },
    { jsonrpc: "2.0", method: "notifications/initialized" },
    { jsonrpc: "2.0", id: 2, method: "initialize", params: { protocolVersion: "1999-01-01" } },
    { jsonrpc: "2.0", id: "p", method: "ping" },
    "this is not json",
    { jsonrpc: "2.0", id: 3, method: "resources/list" },
    { jsonrpc: "2.0", id: 4, method: "tools/call", params: { name: "delete_everything", arguments: {} } },
    { jsonrpc: "2.0", id: 5, method: "tools/call", params: { name: "whoami" } },
    { jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 5 } },
  ];
  for (const message of sent) child.stdin.write((typeof message === "string" ? message : JSON.stringify(message)) + "\n");
  child.stdin.end();
  await new Promise((resolve) => child.once("close", resolve));

  assert.ok(out.endsWith("\n"));
  const answers = out.trimEnd().split("\n").map((line) => JSON.parse(line));
  assert.ok(answers.every((answer) => answer.jsonrpc === "2.0"));
  assert.deepEqual(answers.map((answer) => answer.id), [1, 2, "p", null, 3, 4, 5]);
  const [old, unknown, ping, garbage, method, tool, whoami] = answers;
  assert.equal(old.result.protocolVersion, "2024-11-05");
  assert.equal(unknown.result.protocolVersion, LATEST_PROTOCOL_VERSION);
  assert.deepEqual(old.result.capabilities, { tools: { listChanged: false } });
  assert.deepEqual(ping.result, {});
  assert.equal(garbage.error.code, -32700);
  assert.equal(method.error.code, -32601);
  assert.equal(tool.error.code, -32602);
  assert.equal(whoami.result.isError, false);
  assert.equal(JSON.parse(whoami.result.content[0].text).agent.id, planner.memberId);
  assert.equal(out.includes(token) || err.includes(token), false);
});

test("an unreachable server is a tool error that says where to look", async () => {
  const { client } = await connect({ TAMRISK_URL: "http://127.0.0.1:9", TAMRISK_TOKEN: planner.token });
  const refused = await call(client, "whoami");
  assert.equal(refused.failed, true);
  assert.match(refused.text, /^连不上 http:\/\/127\.0\.0\.1:9：.*中心服务就绪/);
});
