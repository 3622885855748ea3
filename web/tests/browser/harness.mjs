// The browser tests' one harness: the real program started headless with its
// own data folder on a free loopback port, and Debian's chromium driven by
// playwright-core. Every request that is not to that program is aborted.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

// How long a started helper (the program, the relay, the fake outside
// service) may take to say it is ready. Each wait ends as soon as it is; the
// bound is generous because on a machine running many suites at once a
// python or program start-up alone has been seen to take a minute.
const GIVE_UP_MS = 180_000;
// How long a page's actions and waits may take unless a test says
// otherwise: playwright's thirty seconds have been exceeded on such a
// machine by a click and the answer it waits for.
const PAGE_WAIT_MS = 120_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Program {
  // `env` adds settings of the program's own (a relay address, say).
  constructor(folder, env = {}) {
    this.folder = folder;
    this.env = env;
    this.data = path.join(folder, "data");
    this.home = path.join(folder, "home");
    mkdirSync(this.home, { recursive: true });
  }

  log() {
    const file = path.join(this.data, "logs", "tamrisk.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  async start() {
    this.child = spawn(process.env.TAMRISK_PROGRAM, [], {
      env: {
        TAMRISK_DATA: this.data,
        TAMRISK_LISTEN: "127.0.0.1:0",
        TAMRISK_HEADLESS: "1",
        HOME: this.home,
        PATH: "/usr/bin:/bin",
        TZ: process.env.TZ ?? "Asia/Shanghai",
        // A page build to serve instead of the carried one, when given.
        ...(process.env.TAMRISK_WEB ? { TAMRISK_WEB: process.env.TAMRISK_WEB } : {}),
        // A sanitizer build's options, so that its reports land where the run collects them.
        ...Object.fromEntries(
          ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"]
            .filter((name) => process.env[name] !== undefined)
            .map((name) => [name, process.env[name]]),
        ),
        ...this.env,
      },
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.exited = false;
    this.child.on("exit", () => (this.exited = true));
    const marker = "中心服务就绪 → http://";
    const until = Date.now() + GIVE_UP_MS;
    while (Date.now() < until) {
      const text = this.log();
      const at = text.indexOf(marker);
      if (at >= 0 && text.includes("无界面模式")) {
        const address = text.slice(at + marker.length).split("\n")[0].trim();
        this.origin = "http://" + address;
        return this;
      }
      if (this.exited) break;
      await sleep(50);
    }
    throw new Error("the program did not start:\n" + this.log());
  }

  async stop() {
    if (this.child && !this.exited) {
      const done = new Promise((r) => this.child.once("exit", r));
      this.child.kill("SIGTERM");
      await done;
    }
  }

  // A call of the HTTP API from the test itself (setting up data).
  async api(method, route, body, token) {
    const headers = { "content-type": "application/json" };
    if (token) headers.authorization = "Bearer " + token;
    const res = await fetch(this.origin + route, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      /* not JSON */
    }
    return { status: res.status, json, type: res.headers.get("content-type") ?? "" };
  }

  // Whether a handler serves the route: unrouted GETs fall through to the
  // page's files (404 with HTML), other unrouted methods answer 405. Probes
  // send an empty object, which routes with required fields refuse unread.
  async hasRoute(method, route) {
    const probe = await this.api(method, route, method === "GET" ? undefined : {});
    return !((probe.status === 404 && probe.type.startsWith("text/html")) || probe.status === 405);
  }
}

const programFolder = () => mkdtempSync(path.join(os.tmpdir(), "tamrisk-web-"));

export async function startProgram(env = {}) {
  return new Program(programFolder(), env).start();
}

// A loopback port that was free a moment ago, for a program that cannot
// report the port it bound.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The sync relay (TAMRISK_RELAY names the built program) on a loopback
// port; null when it was not given. `stop()` ends it.
export async function startRelay() {
  const program = process.env.TAMRISK_RELAY;
  if (!program || !existsSync(program)) return null;
  const address = "127.0.0.1:" + (await freePort());
  // The relay keeps what it is sent on disk: in a folder of this run's own.
  const data = mkdtempSync(path.join(os.tmpdir(), "tamrisk-relay-"));
  const child = spawn(program, ["--listen", address, "--data", data], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let said = "";
  await new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      said += chunk;
      if (said.includes("relay listening")) resolve();
    });
    child.once("exit", () => reject(new Error("the relay did not start: " + said)));
  });
  return {
    origin: "http://" + address,
    async stop() {
      if (child.exitCode !== null) return;
      const done = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await done;
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// Skips the test (answering false) when one of the routes has not been built.
export async function needsRoutes(t, program, routes) {
  const missing = [];
  for (const [method, route] of routes) if (!(await program.hasRoute(method, route))) missing.push(method + " " + route);
  if (missing.length) t.skip("route not built yet: " + missing.join(", "));
  return missing.length === 0;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TAMRISK_CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--lang=zh-CN"],
  });
}

// The lines of the program's log at level ERROR.
export function loggedErrors(program) {
  return program
    .log()
    .split("\n")
    .filter((line) => /^\S+\s+ERROR\s/.test(line));
}

// A fresh browser context whose requests may reach only the program.
export async function newContext(browser, program, options = {}) {
  const context = await browser.newContext({ locale: "zh-CN", timezoneId: "Asia/Shanghai", ...options });
  context.setDefaultTimeout(PAGE_WAIT_MS);
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(program.origin + "/") || url.startsWith("data:") || url.startsWith("blob:")) return route.continue();
    return route.abort();
  });
  // Chromium turns a page answered with an error status and no body into
  // net::ERR_HTTP_RESPONSE_CODE_FAILURE, which names neither; what came,
  // and what the program logged as errors, is told here.
  context.on("response", async (response) => {
    if (!response.request().isNavigationRequest() || response.status() < 400) return;
    const body = await response.body().catch(() => null);
    if (body?.length) return;
    console.error(
      `${response.request().method()} ${response.url()} answered ${response.status()} with no body, ` +
        `headers ${JSON.stringify(response.headers())}; the program's errors:\n` +
        loggedErrors(program).join("\n"),
    );
  });
  return context;
}

export function screenshotFolder() {
  const folder = process.env.TAMRISK_SCREENSHOTS ?? path.join(os.tmpdir(), "tamrisk-screens");
  mkdirSync(folder, { recursive: true });
  return folder;
}

export function removeFolder(program) {
  rmSync(program.folder, { recursive: true, force: true });
}

// The end of a test file: the browser closed, each program stopped and its
// folder removed (names not yet set are passed over).
export async function closeAll(browser, ...programs) {
  await browser?.close();
  for (const program of programs) {
    if (!program) continue;
    await program.stop();
    removeFolder(program);
  }
}

// A page of its own that shows one component alone against the real
// program, for components whose opening control lives in another part of
// the page. `entry` is a module under tests/browser/fixtures, built into
// `folder`; that folder is what TAMRISK_WEB points the program at.
async function buildTestPage(entry, folder) {
  const esbuild = await import("esbuild");
  const web = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
  await esbuild.build({
    entryPoints: { page: path.join(web, "tests/browser/fixtures", entry) },
    outdir: path.join(folder, "assets"),
    bundle: true,
    format: "esm",
    jsx: "automatic",
    jsxImportSource: "preact",
    absWorkingDir: web,
    logLevel: "warning",
  });
  writeFileSync(
    path.join(folder, "index.html"),
    '<!doctype html><html lang="zh-CN" data-theme="light"><head><meta charset="utf-8">' +
      '<link rel="stylesheet" href="/assets/page.css"></head><body><div id="root"></div>' +
      '<script type="module" src="/assets/page.js"></script></body></html>',
  );
}

// The program serving a test page (see buildTestPage) instead of its
// carried one. The page is built inside the program's own folder, so
// removeFolder takes it along.
export async function startProgramServing(entry) {
  const folder = programFolder();
  const page = path.join(folder, "page");
  await buildTestPage(entry, page);
  return new Program(folder, { TAMRISK_WEB: page }).start();
}

// What most test files start with: one program (serving the test page
// `page` when given) and one browser; with `owner`, the workspace's owner
// is made too and `token` is its session. When a step fails, what had
// started is ended here, since the file's `after` never receives it.
export async function startWithBrowser({ page, owner = false } = {}) {
  const program = page ? await startProgramServing(page) : await startProgram();
  let browser;
  try {
    browser = await launchBrowser();
    const token = owner ? await bootstrapOwner(program) : undefined;
    return { program, browser, token };
  } catch (e) {
    await closeAll(browser, program);
    throw e;
  }
}

// The first account, which owns the workspace; answers its session token.
export async function bootstrapOwner(program) {
  const made = await program.api("POST", "/api/auth/bootstrap", {
    email: "owner@example.com",
    displayName: "林主人",
    password: "correct-horse",
  });
  if (made.status !== 200) throw new Error("bootstrap failed: " + JSON.stringify(made.json));
  return made.json.token;
}

// A context whose pages start signed in with that session token.
export async function signedInContext(browser, program, token, options = {}) {
  const context = await newContext(browser, program, options);
  await context.addInitScript((t) => sessionStorage.setItem("tamrisk.token", t), token);
  return context;
}

// The program with its outside services pointed at a FakeOutside (through
// the API proxy road, which the fake answers over plain HTTP).
export async function startProgramWithOutside(fake) {
  return startProgram({
    TAMRISK_API_PROXY: fake.base,
    TAMRISK_API_PROXY_TOKEN: "test-proxy-token",
    TAMRISK_RESEND_BASE: fake.base,
    TAMRISK_AMAP_BASE: fake.base,
    TAMRISK_FEISHU_BASE: fake.base,
  });
}

// tools/fake_outside/fake_outside.py on 127.0.0.1: every outside service the
// program calls, scripted through its control port.
export class FakeOutside {
  async start() {
    this.folder = mkdtempSync(path.join(os.tmpdir(), "tamrisk-fake-"));
    const portFile = path.join(this.folder, "ports");
    const script = fileURLToPath(new URL("../../../tools/fake_outside/fake_outside.py", import.meta.url));
    this.child = spawn("python3", [script, "--port-file", portFile], { stdio: ["ignore", "ignore", "pipe"] });
    this.exited = false;
    this.child.on("exit", () => (this.exited = true));
    const until = Date.now() + GIVE_UP_MS;
    while (Date.now() < until && !this.exited) {
      const text = existsSync(portFile) ? readFileSync(portFile, "utf8") : "";
      if (text.endsWith("\n")) {
        const [service, control] = text.trim().split(/\s+/);
        this.base = "http://127.0.0.1:" + service;
        this.control = "http://127.0.0.1:" + control;
        return this;
      }
      await sleep(50);
    }
    throw new Error("fake_outside did not start");
  }

  // One scripted answer: {method, path, status, json | body, times}.
  async script(rule) {
    const res = await fetch(this.control + "/script", { method: "POST", body: JSON.stringify(rule) });
    if (!res.ok) throw new Error("fake_outside refused the rule: " + (await res.text()));
  }

  async log() {
    return (await fetch(this.control + "/log")).json();
  }

  async stop() {
    if (this.child && !this.exited) {
      const done = new Promise((r) => this.child.once("exit", r));
      this.child.kill("SIGTERM");
      await done;
    }
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }
}

// Creates a timed task of the user's own through the API, the way a test
// sets up the calendar it then looks at.
export async function makeTask(program, fields) {
  const made = await program.api("POST", "/api/tasks", { allDay: false, origin: "me", ...fields });
  if (made.status !== 200) throw new Error(`creating a task answered ${made.status}: ${JSON.stringify(made.json)}`);
  return made.json;
}

// Opens a task of the calendar by its id: a double click on its chip (the
// grids mark chips with data-task-id; a single click only selects).
export async function openTask(page, id) {
  await page.locator(`[data-task-id="${id}"]`).first().dblclick();
}

// The API writes (anything but GET) that a page sends, in order.
export function recordWrites(page) {
  const writes = [];
  page.on("request", (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith("/api/") && !url.pathname.startsWith("/api/sync/") && r.method() !== "GET")
      writes.push({ method: r.method(), path: url.pathname, body: r.postData() ? JSON.parse(r.postData()) : null });
  });
  return writes;
}

// The screen point of a minute in the time grid's column of a day (the
// column's data-date is that day's start in milliseconds).
export async function gridPoint(page, dayStart, minute) {
  const col = page.locator(`.tg-col[data-date="${dayStart}"]`);
  const box = await col.boundingBox();
  const hourHeight = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".tg")).getPropertyValue("--hour-h")));
  return { x: box.x + box.width / 2, y: box.y + (minute / 60) * hourHeight };
}

// A mouse drag in a few steps, as a person's hand moves.
export async function dragMouse(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 6 });
  await page.mouse.up();
}
