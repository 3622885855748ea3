// What the page looks like in chromium against the real program, where a
// wrong look is a wrong result: what a member's switch says against what the
// calendar shows, panes painting over each other, labels and pills cut off
// by their own boxes, the server's advice shown in full, the marked words of
// the hints, the icon and the share page's times. One program serves every
// case; its demo data is the first run's.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bootstrapOwner, closeAll, newContext, openTask, signedInContext, startWithBrowser } from "./harness.mjs";

const at = (text) => new Date(text + "+08:00").getTime();
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];
const THEMES = ["light", "dark"];

let program;
let browser;
let members;
// The owner is made by the last tests only: until then no account exists
// and the page needs no sign-in.
let token;
before(async () => {
  ({ program, browser } = await startWithBrowser());
  members = (await program.api("GET", "/api/members")).json;
});
after(() => closeAll(browser, program));

const member = (name) => {
  const found = members.find((m) => m.displayName === name);
  assert.ok(found, "the demo data has " + name);
  return found;
};

async function newTask(fields, session) {
  const made = await program.api("POST", "/api/tasks", { allDay: false, origin: "me", ...fields }, session);
  assert.equal(made.status, 200, JSON.stringify(made.json));
  return made.json;
}

// A page of the calendar on the clock of 11 March 2026, 10:00 (a Wednesday),
// without transitions so that what is measured is where things come to rest.
async function open(query, { size = SIZES[0], theme = "light", session } = {}) {
  const options = { viewport: size, reducedMotion: "reduce" };
  const context = session ? await signedInContext(browser, program, session, options) : await newContext(browser, program, options);
  await context.addInitScript((t) => localStorage.setItem("tamrisk.theme", t), theme);
  const page = await context.newPage();
  await page.clock.install({ time: at("2026-03-11T10:00:00") });
  await page.goto(program.origin + "/" + query);
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  return { context, page };
}

const box = (locator) => locator.evaluate((el) => el.getBoundingClientRect().toJSON());

test("a member the server marks hidden has its switch say what the calendar shows, and a click flips both", async () => {
  const agent = member("Coding agent");
  assert.equal(agent.visible, false, "the demo agent is stored hidden");
  const task = await newTask({ title: "agent 的巡检", startAt: at("2026-03-11T14:00:00"), endAt: at("2026-03-11T15:00:00"), assigneeId: agent.id });
  const { context, page } = await open("?d=2026-03-11&view=day");
  const row = page.locator(".member-list li", { hasText: "Coding agent" });
  const toggle = row.getByRole("switch");
  const chip = page.locator(`.tg-chip[data-task-id="${task.id}"]`);
  const says = async () => ({
    checked: await toggle.getAttribute("aria-checked"),
    title: await toggle.getAttribute("title"),
    on: await row.getAttribute("data-on"),
    shown: await chip.count(),
  });
  const showing = { checked: "true", title: "正在显示他的日程，点一下隐藏", on: "true", shown: 1 };
  const hidden = { checked: "false", title: "他的日程已隐藏，点一下显示", on: "false", shown: 0 };
  await chip.waitFor();
  assert.deepEqual(await says(), showing, "its events are on the calendar, so the switch says so");
  await toggle.click();
  await chip.waitFor({ state: "detached" });
  assert.deepEqual(await says(), hidden);
  await toggle.click();
  await chip.waitFor();
  assert.deepEqual(await says(), showing);
  await context.close();
});

// The elements of the sidebar that the topmost element at their centre is
// not part of: what another pane paints over.
const coveredInSidebar = (page) =>
  page.evaluate(() => {
    const covered = [];
    for (const el of document.querySelectorAll(".sidebar .mini-title, .sidebar .mini-day, .sidebar .member-switch")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !el.contains(hit)) covered.push(el.textContent + " under " + (hit?.className || hit?.tagName));
    }
    return covered;
  });

for (const size of SIZES)
  for (const theme of THEMES)
    test(`with the workspace open the calendar stays out of the sidebar (${size.width}×${size.height}, ${theme})`, async () => {
      const task = await newTask({ title: "写方案 " + size.width + theme, startAt: at("2026-03-11T09:00:00"), endAt: at("2026-03-11T10:00:00") });
      const { context, page } = await open("?d=2026-03-09", { size, theme });
      await openTask(page, task.id);
      await page.locator(".task-panel").getByRole("button", { name: "打开工作区" }).click();
      await page.locator(".workspace").waitFor();
      await page.locator('.app[data-workspace-open="true"]').waitFor();
      assert.deepEqual(await coveredInSidebar(page), []);
      await context.close();
    });

test("the now line's time pill lies inside today's column, where it can be seen", async () => {
  const { context, page } = await open("?d=2026-03-09");
  const pill = page.locator(".now-pill");
  assert.equal(await pill.textContent(), "10:00");
  const p = await box(pill);
  const column = await box(page.locator('.tg-col[data-today="true"]'));
  const body = await box(page.locator(".tg-body"));
  assert.ok(p.width > 0 && p.height > 0);
  assert.ok(p.left >= column.left && p.right <= column.right, `pill ${p.left}–${p.right} in column ${column.left}–${column.right}`);
  assert.ok(p.top >= body.top && p.bottom <= body.bottom, `pill ${p.top}–${p.bottom} in the scrolled hours ${body.top}–${body.bottom}`);
  await context.close();
});

// Each part of a chip against the chip: the parts outside its box, and, when
// `across` is asked, the parts cut at its right edge too.
const cutParts = (chip, across) =>
  chip.evaluate((el, across) => {
    const c = el.getBoundingClientRect();
    const cut = [];
    for (const part of el.querySelectorAll(".chip-title, .chip-note-mark, .chip-time")) {
      const r = part.getBoundingClientRect();
      const outside = r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5 || (across && (r.right > c.right + 0.5 || part.scrollWidth > part.clientWidth + 1));
      if (outside) cut.push(`${part.className} ${r.top}–${r.bottom}/${r.left}–${r.right} in ${c.top}–${c.bottom}/${c.left}–${c.right}`);
    }
    return cut;
  }, across);

test("a 30-minute chip shows its title, its note mark and its time on one line inside itself", async () => {
  const task = await newTask({ title: "站会", note: "带上周报", startAt: at("2026-03-12T09:30:00"), endAt: at("2026-03-12T10:00:00") });
  const cases = [
    { query: "?d=2026-03-12&view=day", across: true },
    { query: "?d=2026-03-09", across: false },
  ];
  for (const { query, across } of cases) {
    const { context, page } = await open(query);
    const chip = page.locator(`.tg-chip[data-task-id="${task.id}"]`);
    assert.equal(await chip.locator(".chip-note-mark").textContent(), "有描述");
    assert.deepEqual(await cutParts(chip, across), [], query);
    await context.close();
  }
});

test("the first hour label below the all-day row is whole, and a member's agent tag stays inside the sidebar", async () => {
  for (const size of SIZES) {
    const { context, page } = await open("?d=2026-03-09", { size });
    const body = await box(page.locator(".tg-body"));
    // Where each label's text is drawn (its box is an hour tall).
    const labels = await page.locator(".tg-hour-label").evaluateAll((els) =>
      els.map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return { text: el.textContent, ...range.getBoundingClientRect().toJSON() };
      }),
    );
    // The hours open at seven, or as far down as a tall window lets them.
    const first = labels.find((l) => l.bottom > body.top);
    assert.ok(first.top >= body.top, `${first.text} at ${first.top}–${first.bottom}, the hours from ${body.top}`);

    const sidebar = page.locator(".sidebar");
    const edge = await box(sidebar);
    const tag = await box(page.locator(".member-switch", { hasText: "Coding agent" }).locator(".tag"));
    assert.ok(tag.right <= edge.right && tag.left >= edge.left, `tag ${tag.left}–${tag.right} in the sidebar ${edge.left}–${edge.right}`);
    assert.equal(await sidebar.evaluate((el) => el.scrollWidth <= el.clientWidth), true, "the sidebar needs no sideways scrolling");
    await context.close();
  }
});

test("the page and the server's own pages find the product icon at /favicon.ico", async () => {
  const res = await fetch(program.origin + "/favicon.ico");
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("content-type"), "image/x-icon");
  const bytes = new Uint8Array(await res.arrayBuffer());
  assert.deepEqual([...bytes.slice(0, 4)], [0, 0, 1, 0], "an icon file");
  const { context, page } = await open("?d=2026-03-09");
  const failed = [];
  page.on("response", (r) => r.status() >= 400 && failed.push(r.status() + " " + r.url()));
  page.on("console", (m) => m.type() === "error" && failed.push(m.text()));
  await page.reload();
  await page.locator(".toolbar-title").waitFor();
  await page.waitForLoadState("networkidle");
  const drawn = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
        image.onerror = () => resolve(null);
        // With a query: the test's request filter is not offered the bare
        // icon path, and chromium then aborts it.
        image.src = "/favicon.ico?drawn";
      }),
  );
  assert.ok(drawn && drawn[0] >= 16 && drawn[0] === drawn[1], "chromium draws it: " + JSON.stringify(drawn));
  assert.deepEqual(failed, []);
  await context.close();
});

// From here on the workspace has its owner, and pages sign in.
test("inviting to a private task shows the server's whole answer, with its advice", async () => {
  token = await bootstrapOwner(program);
  const guest = await program.api("POST", "/api/members", { displayName: "小周", kind: "human", color: "#4986e8" }, token);
  const task = await newTask(
    { title: "私事", startAt: at("2026-03-11T15:00:00"), endAt: at("2026-03-11T16:00:00"), visibility: "private", participants: [guest.json.id] },
    token,
  );
  const { context, page } = await open("?d=2026-03-11&view=day", { session: token });
  await openTask(page, task.id);
  const panel = page.locator(".task-panel");
  await panel.getByRole("button", { name: "发送邀请" }).click();
  const note = panel.locator(".invite-note");
  await note.waitFor();
  assert.equal(await note.textContent(), "这是私密活动 —— 先把它改成「共享」再邀请别人");
  await context.close();
});

// The hints' strong runs as the page shows them, and their whole text.
const strongRuns = (locator) =>
  locator.evaluate((el) => ({ text: el.textContent, strong: [...el.querySelectorAll("strong")].map((s) => s.textContent) }));

test("the hints show their marked words as emphasis and no stars", async () => {
  const task = await newTask({ title: "要导出的", startAt: at("2026-03-10T09:00:00"), endAt: at("2026-03-10T10:00:00") }, token);
  const { context, page } = await open("?d=2026-03-09", { session: token });
  // The export is a command of a selected event.
  await page.locator(`.tg-chip[data-task-id="${task.id}"]`).click();
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "命令面板" });
  await palette.getByPlaceholder("输入命令…").fill("ics");
  await palette.getByPlaceholder("输入命令…").press("Enter");
  const exportHint = await strongRuns(page.locator(".dlg-hint", { hasText: "手机自带的日历 App" }));
  assert.ok(!exportHint.text.includes("**"), exportHint.text);
  assert.deepEqual(exportHint.strong, ["手机自带的日历 App", "你这边一改，那边自动更新，不用装 Tamrisk。"]);
  await page.keyboard.press("Escape");

  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings" })));
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.locator('.settings-nav-item[data-section="agents"]').click();
  const agentHint = await strongRuns(dialog.locator(".settings-note", { hasText: "给 agent 发一串 token" }));
  assert.ok(!agentHint.text.includes("**"), agentHint.text);
  assert.deepEqual(agentHint.strong, ["删东西、改成员、发邀请、发邮件它做不到"]);
  await context.close();
});

// The colour a design token resolves to, as computed styles report colours.
const tokenColor = (page, token) =>
  page.evaluate((t) => {
    const probe = document.createElement("div");
    probe.style.color = `var(${t})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, token);

// How a control is drawn: its background, its border and whether the
// browser's own look is switched off.
const drawn = (locator) =>
  locator.evaluateAll((els) =>
    els.map((el) => {
      const s = getComputedStyle(el);
      return { name: el.getAttribute("aria-label") ?? el.textContent.trim(), background: s.backgroundColor, border: s.borderTopWidth + " " + s.borderTopColor, appearance: s.appearance };
    }),
  );
const seen = (colour) => !/^rgba\(.*, 0\)$/.test(colour) && colour !== "transparent";

test("the settings and the workspace draw their fields, boxes and buttons as the dialogs do, in both themes", async () => {
  await program.api("POST", "/api/invites", { email: "zhou@example.com" }, token);
  const task = await newTask({ title: "写方案", startAt: at("2026-03-11T09:00:00"), endAt: at("2026-03-11T10:00:00") }, token);
  for (const theme of THEMES) {
    const { context, page } = await open("?d=2026-03-09", { session: token, theme });
    const page_ = await tokenColor(page, "--surface-page");
    const accent = await tokenColor(page, "--accent");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("tamrisk:open", { detail: "settings" })));
    const dialog = page.getByRole("dialog", { name: "设置" });
    const section = async (name) => {
      await dialog.locator(`.settings-nav-item[data-section="${name}"]`).click();
      const shown = dialog.locator(`.settings-section[data-section="${name}"]`);
      await page.waitForLoadState("networkidle");
      return shown;
    };

    const general = await section("general");
    for (const select of await drawn(general.locator("select")))
      assert.deepEqual([select.name, select.background, select.border.startsWith("1px")], [select.name, page_, true], theme);
    const switches = await drawn(general.locator('input[type="checkbox"]'));
    assert.ok(switches.length >= 2);
    for (const box of switches) assert.equal(box.appearance, "none", theme + " " + box.name);

    const agents = await section("agents");
    await agents.locator(".new-token select").waitFor();
    for (const box of await drawn(agents.locator('input[type="checkbox"]'))) {
      assert.equal(box.appearance, "none", theme + " scope box");
      assert.ok(seen(box.border.split(" ").slice(1).join(" ")), theme + " scope box border " + box.border);
    }

    const profile = await section("profile");
    const row = profile.locator(".invites-block .invite-row").first();
    await row.waitFor();
    const create = await drawn(profile.locator(".invites-block .settings-row button"));
    assert.deepEqual(create.map((b) => [b.name, b.background]), [["生成", accent]], theme);
    const plain = [
      ...(await drawn(row.locator("button"))),
      ...(await drawn(profile.getByRole("button", { name: "上传头像" }))),
    ];
    assert.deepEqual(plain.map((b) => b.name), ["复制链接", "作废", "上传头像"]);
    for (const b of plain) assert.ok(b.border.startsWith("1px") && seen(b.border.split(" ").slice(1).join(" ")), theme + " " + b.name + " " + b.border);
    // One line for the code, its state and its buttons, one for the link.
    const middles = await row.evaluate((li) =>
      [...li.children].map((c) => {
        const r = c.getBoundingClientRect();
        return Math.round((r.top + r.bottom) / 2);
      }),
    );
    const lines = middles.filter((m, i) => middles.slice(0, i).every((other) => Math.abs(other - m) > 8));
    assert.ok(lines.length <= 2, theme + " invitation row's parts centred at " + middles.join(", "));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await openTask(page, task.id);
    await page.locator(".task-panel").getByRole("button", { name: "打开工作区" }).click();
    await page.locator(".workspace").waitFor();
    const workspace = [
      ...(await drawn(page.locator(".ws-heading").getByRole("button", { name: "上传" }))),
      ...(await drawn(page.locator(".ws-side").getByRole("button", { name: "打开工作目录" }))),
    ];
    assert.equal(workspace.length, 2);
    for (const b of workspace) assert.ok(b.border.startsWith("1px") && seen(b.border.split(" ").slice(1).join(" ")), theme + " " + b.name + " " + b.border);
    await context.close();
  }
});

test("the share page shows each time in the viewer's own zone, as the calendar does", async () => {
  const task = await newTask({ title: "客户拜访", startAt: at("2026-03-12T13:00:00"), endAt: at("2026-03-12T15:30:00") }, token);
  const allDay = await newTask({ title: "出差", allDay: true, startAt: at("2026-03-13T00:00:00"), endAt: at("2026-03-14T00:00:00") }, token);
  const cases = [
    { id: task.id, zone: "Europe/Berlin", want: "3 月 12 日 06:00 – 08:30" },
    { id: task.id, zone: "Asia/Shanghai", want: "3 月 12 日 13:00 – 15:30" },
    // An all-day task keeps its own date wherever it is read.
    { id: allDay.id, zone: "America/New_York", want: "3 月 13 日 · 全天" },
  ];
  for (const { id, zone, want } of cases) {
    const link = await program.api("POST", "/api/share", { scope: "task", taskId: id }, token);
    assert.equal(link.status, 200, JSON.stringify(link.json));
    const context = await newContext(browser, program, { timezoneId: zone });
    const page = await context.newPage();
    await page.goto(program.origin + link.json.webPath);
    assert.equal(await page.locator("li .d").textContent(), want, zone);
    await context.close();
  }
});
