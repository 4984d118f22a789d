// The studio window's tab shell from the running server, with a fake
// bridge and fake studio pages served on the base URL's origin through
// Playwright's routing; Playwright's clock drives the freeze timers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchBrowser, startServer, until } from "./server.mjs";

let server, browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); server?.stop(); });

// Every message a fake page receives lands in the shell's __log as
// [tab id, message]; `__send(id, msg)` makes that tab's page post `msg`.
const FAKE_PAGE = `<!doctype html><title>fake</title><script>
const me = () => (parent.eval("tabs").find((t) => t.iframe.contentWindow === window) || {}).id;
addEventListener("message", (e) => parent.__log.push([me(), e.data]));
</script>`;

const BRIDGE = ({ withCopy }) => {
  if (window !== window.top) return;
  window.__log = [];
  window.__calls = [];
  const b = {
    start_drag: async () => { __calls.push(["start_drag"]); return false; },
    toggle_maximize: async () => { __calls.push(["toggle_maximize"]); return false; },
    minimize: async () => { __calls.push(["minimize"]); return true; },
    close_window: async () => { __calls.push(["close_window"]); return true; },
    save_download: async (name, data) => { __calls.push(["save_download", name, data]);
      return { ok: true, name, path: "/home/u/Downloads/" + name, size: 1536 }; },
    reveal_download: async (p) => { __calls.push(["reveal_download", p]); return true; },
  };
  if (withCopy) b.copy_image = async (d) => { __calls.push(["copy_image", d]); return { ok: d === "good" }; };
  window.velmoraBridge = b;
};

async function openShell({ withCopy = true } = {}) {
  const page = await browser.newPage();
  await page.clock.install({ time: new Date("2026-01-01T12:00:00Z") });
  await page.addInitScript(BRIDGE, { withCopy });
  const origin = new URL(server.base).origin;
  await page.route((url) => url.origin === origin && url.pathname !== "/studio-shell",
    (route) => route.fulfill({ contentType: "text/html", body: FAKE_PAGE }));
  await page.route((url) => url.hostname === "foreign.test", (route) => route.fulfill({ contentType: "text/html", body: FAKE_PAGE }));
  const token = readFileSync(join(server.dataDir, ".studio_token"), "utf8").trim();
  await page.goto(server.base + "/studio-shell?t=" + token);
  await loaded(page, "t1");
  return page;
}

// Waits until tab `id`'s fake page has loaded (its frame's document is the fake page).
const loaded = (page, id) => page.waitForFunction((id) => {
  const t = tabs.find((x) => x.id === id);
  try { return t.iframe.contentDocument.title === "fake" && t.iframe.contentDocument.readyState === "complete"; } catch (e) { return false; }
}, id);
const types = (page, id) => page.evaluate((id) => __log.filter(([t, m]) => t === id && m.type !== "velmora:open-projects")
  .map(([, m]) => m.type === "velmora:tab-active" ? "active:" + m.active : m.type), id);
const send = (page, id, msg) => page.evaluate(([id, msg]) => {
  const t = tabs.find((x) => x.id === id);
  t.iframe.contentWindow.eval("parent.postMessage(" + JSON.stringify(msg) + ", '*')");
}, [id, msg]);
const shell = (page, expr) => page.evaluate(expr);

test("a tab left and selected again within 2500 ms stays loaded", async () => {
  const page = await openShell();
  await shell(page, () => { newTab(); });
  await loaded(page, "t2");
  await page.clock.runFor(2000);
  await shell(page, () => activateTab("t1"));
  await page.clock.runFor(5000);
  assert.deepEqual(await types(page, "t1"), ["active:false", "velmora:freeze", "active:true"]);
  assert.equal(await shell(page, () => tabs[0].frozen), false);
  await page.close();
});

test("after 2500 ms a left tab freezes to about:blank", async () => {
  const page = await openShell();
  await shell(page, () => { newTab(); });
  await loaded(page, "t2");
  await page.clock.runFor(2500);
  assert.deepEqual(await types(page, "t1"), ["active:false", "velmora:freeze", "velmora:freeze"]);
  assert.equal(await shell(page, () => tabs[0].iframe.getAttribute("src")), "about:blank");
  assert.equal(await page.locator("#tabs .tab").first().locator(".tab-ice").innerText(), "❄");
  assert.equal(await page.locator("#freezeNote").innerText(), "01 ACT · 1 ❄");
  assert.equal(await page.locator("#freezeNote").getAttribute("title"), "Заморожено вкладок: 1 (0% GPU/RAM)");
  // Selected again, it loads afresh from its address and gets no tab-active.
  await shell(page, () => activateTab("t1"));
  await loaded(page, "t1");
  assert.equal(await shell(page, () => tabs[0].frozen), false);
  assert.equal(await page.locator("#freezeNote").innerText(), "02 ACTIVE");
  await page.close();
});

test("closing rules", async () => {
  const page = await openShell();
  assert.equal(await page.locator(".tab-x").count(), 0);
  await shell(page, () => closeTab("t1"));
  assert.equal(await shell(page, () => tabs.length), 1);
  await shell(page, () => { newTab(); newTab(); });
  assert.equal(await shell(page, () => tabs.map((t) => t.title).join()), "Velmora 1,Проекты,Проекты");
  await shell(page, () => closeTab("t3"));
  assert.equal(await shell(page, () => activeId), "t2");
  await shell(page, () => { activateTab("t1"); closeTab("t1"); });
  assert.equal(await shell(page, () => activeId), "t2");
  await shell(page, () => { newTab(); closeTab("t2"); });
  assert.equal(await shell(page, () => activeId), "t4");
  assert.equal(await page.locator("#tabs .tab").count(), 1);
  await page.close();
});

test("titles, states and addresses from the pages", async () => {
  const page = await openShell();
  const title = () => shell(page, () => tabs[0].title);
  await send(page, "t1", { type: "velmora:title", title: "  Sketch  " });
  await page.waitForFunction(() => tabs[0].title === "Sketch");
  await send(page, "t1", { type: "velmora:title", title: "   " });
  await send(page, "t1", { type: "velmora:title", title: "x".repeat(60) });
  await page.waitForFunction(() => tabs[0].title.length === 44);
  const base = server.base;
  const port = new URL(base).port;
  for (const bad of [`http://127.0.0.1:${port}@evil.example/`, `http://127.0.0.1:${port}0/`, "http://localhost:" + port + "/"]) {
    await send(page, "t1", { type: "velmora:tab-state", projectId: "p1", url: bad });
  }
  await send(page, "t1", { type: "velmora:tab-state", projectId: " p1 ", url: base + "/?project=p1" });
  await page.waitForFunction((u) => tabs[0].url === u, base + "/?project=p1");
  assert.equal(await shell(page, () => tabs[0].projectId), "p1");
  await send(page, "t1", { type: "velmora:tab-state", url: 5 });  // wrong type: ignored
  await send(page, "t1", { type: "velmora:tab-state" });
  await page.waitForFunction(() => tabs[0].projectId === null);
  assert.equal(await title(), "x".repeat(44));
  await page.close();
});

test("foreign origins and non-frame sources are ignored", async () => {
  const page = await openShell();
  await shell(page, () => window.postMessage({ type: "velmora:title", title: "own window" }, "*"));
  await shell(page, () => { tabs[0].iframe.src = "http://foreign.test/x"; });
  let frame;
  for (let i = 0; i < 300 && !frame; i++) {
    frame = page.frames().find((f) => f.url().startsWith("http://foreign.test"));
    if (!frame) await new Promise((r) => setTimeout(r, 100));
  }
  await frame.waitForLoadState();
  await frame.evaluate(() => parent.postMessage({ type: "velmora:title", title: "foreign" }, "*"));
  await frame.evaluate(() => parent.postMessage("velmora:title", "*"));
  await page.clock.runFor(100);
  assert.equal(await shell(page, () => tabs[0].title), "Velmora 1");
  await page.close();
});

test("focus goes to another tab of the project, a frozen one after its reload", async () => {
  const page = await openShell();
  await shell(page, () => { newTab(); newTab(); });
  await loaded(page, "t3");
  await send(page, "t2", { type: "velmora:tab-state", projectId: "p" });
  await send(page, "t1", { type: "velmora:tab-state", projectId: "p" });
  await page.waitForFunction(() => tabs[0].projectId === "p" && tabs[1].projectId === "p");
  await send(page, "t3", { type: "velmora:focus-project-tab", projectId: "nobody" });
  await page.clock.runFor(3000);  // t1 and t2 freeze
  assert.equal(await shell(page, () => tabs.filter((t) => t.frozen).length), 2);
  await send(page, "t3", { type: "velmora:focus-project-tab", projectId: "p", mode3d: true });
  await page.waitForFunction(() => __log.some(([id, m]) => id === "t1" && m.type === "velmora:focused-project"));
  assert.equal(await shell(page, () => activeId), "t1");
  const msg = await shell(page, () => __log.find(([id, m]) => m.type === "velmora:focused-project")[1]);
  assert.deepEqual(msg, { type: "velmora:focused-project", projectId: "p", mode3d: true });
  await page.close();
});

test("keys: Ctrl+T/W/R, Meta, F11; a Cyrillic layout key does nothing", async () => {
  const page = await openShell();
  await page.locator("#freezeNote").click();
  await page.keyboard.press("Control+t");
  assert.equal(await shell(page, () => tabs.length), 2);
  await page.keyboard.press("Meta+t");
  assert.equal(await shell(page, () => tabs.length), 3);
  await page.keyboard.press("Control+w");
  assert.equal(await shell(page, () => tabs.length), 2);
  const before = await shell(page, () => tabs.length);
  await shell(page, () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "е", code: "KeyT", ctrlKey: true })));
  assert.equal(await shell(page, () => tabs.length), before);
  await shell(page, () => { tabs[1].frozen = true; });
  await page.keyboard.press("Control+r");
  assert.equal(await shell(page, () => tabs[1].frozen), false);
  await page.keyboard.press("F11");
  await page.waitForFunction(() => __calls.some(([n]) => n === "toggle_maximize"));
  assert.equal(await page.locator("#maxBtn").getAttribute("title"), "Развернуть");
  await page.close();
});

test("download notice: 7000 ms, and 3500 ms after the pointer leaves", async () => {
  const page = await openShell();
  await send(page, "t1", { type: "velmora:download", filename: "a.png", dataB64: "eA==" });
  await page.locator(".dl").waitFor();
  assert.equal(await page.locator(".dl-sub").innerText(), "Сохранено в Загрузки · 1.5 КБ");
  assert.equal(await page.locator(".dl-name").getAttribute("title"), "/home/u/Downloads/a.png");
  await page.clock.runFor(6000);
  assert.equal(await page.locator(".dl").count(), 1);
  await page.clock.runFor(1000);
  assert.equal(await page.locator(".dl").count(), 0);

  await send(page, "t1", { type: "velmora:download", filename: "b.png", dataB64: "eA==" });
  await page.locator(".dl").waitFor();
  await page.locator(".dl-show").click();
  assert.deepEqual(await shell(page, () => __calls.at(-1)), ["reveal_download", "/home/u/Downloads/b.png"]);
  await page.clock.runFor(8000);
  assert.equal(await page.locator(".dl").count(), 1);
  await page.mouse.move(5, 300);
  await page.clock.runFor(3400);
  assert.equal(await page.locator(".dl").count(), 1);
  await page.clock.runFor(100);
  assert.equal(await page.locator(".dl").count(), 0);
  await page.close();
});

test("copy-image answers, with and without the bridge method", async () => {
  for (const [withCopy, data, ok] of [[true, "good", true], [true, "bad", false], [false, "good", false]]) {
    const page = await openShell({ withCopy });
    await send(page, "t1", { type: "velmora:copy-image", dataB64: data, reqId: 7 });
    await page.waitForFunction(() => __log.some(([, m]) => m.type === "velmora:copy-image-result"));
    const msg = await shell(page, () => __log.find(([, m]) => m.type === "velmora:copy-image-result")[1]);
    assert.deepEqual(msg, { type: "velmora:copy-image-result", reqId: 7, ok });
    await page.close();
  }
});

test("fmtBytes", async () => {
  const page = await openShell();
  assert.deepEqual(await shell(page, () => [fmtBytes(undefined), fmtBytes(1000), fmtBytes(1536), fmtBytes(5242880)]),
    ["0 Б", "1000 Б", "1.5 КБ", "5.0 МБ"]);
  await page.close();
});

// The language comes from the settings at each request of the shell.
const putLang = (lang) => fetch(server.base + "/api/settings", {
  method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ lang }),
}).then((r) => assert.equal(r.status, 200));

test("the English page", async () => {
  await putLang("en");
  try {
    const page = await openShell();
    assert.equal(await shell(page, () => document.documentElement.lang), "en");
    assert.deepEqual(await shell(page, () => ["newTab", "spacer", "reload", "minBtn", "closeBtn"].map((id) => $(id).title)),
      ["New Velmora tab (Ctrl+T)", "Drag window / double-click to maximize", "Reload active tab (Ctrl+R)", "Minimize", "Close"]);
    assert.equal(await page.locator("#freezeNote").getAttribute("title"), "All tabs active");
    await shell(page, () => { newTab(); });
    await loaded(page, "t2");
    assert.equal(await page.locator("#tabs .tab").nth(1).locator(".tab-title").innerText(), "Projects");
    assert.equal(await page.locator(".tab-x").first().getAttribute("title"), "Close tab (Ctrl+W)");
    await page.clock.runFor(2500);
    assert.equal(await page.locator("#freezeNote").getAttribute("title"), "Frozen tabs: 1 (0% GPU/RAM)");
    assert.equal(await page.locator("#tabs .tab").first().getAttribute("title"), "Velmora 1 (frozen — click to unfreeze)");
    await shell(page, () => setMaxIcon(true));
    assert.equal(await page.locator("#maxBtn").getAttribute("title"), "Restore size");
    await shell(page, () => setMaxIcon(false));
    assert.equal(await page.locator("#maxBtn").getAttribute("title"), "Maximize");
    await send(page, "t2", { type: "velmora:download", filename: "a.png", dataB64: "eA==" });
    await page.locator(".dl").waitFor();
    assert.equal(await page.locator(".dl-sub").innerText(), "Saved to Downloads · 1.5 KB");
    assert.equal(await page.locator(".dl-show").innerText(), "Show in folder");
    assert.equal(await page.locator(".dl-x").getAttribute("title"), "Dismiss");
    assert.deepEqual(await shell(page, () => [fmtBytes(1000), fmtBytes(5242880)]), ["1000 B", "5.0 MB"]);
    await page.close();
  } finally {
    await putLang("ru");
  }
});

test("the frames load the server where it listens, not another one on the stored port", async () => {
  const other = createServer((req, res) => res.end("<!doctype html><title>another server</title>"));
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  const stored = String(other.address().port);
  const own = await startServer({ env: { VELMORA_PORT: stored } });
  try {
    const page = await browser.newPage();
    await page.addInitScript(BRIDGE, { withCopy: true });
    const token = readFileSync(join(own.dataDir, ".studio_token"), "utf8").trim();
    await page.goto(own.base + "/studio-shell?t=" + token);
    const frame = () => page.frames().find((f) => f !== page.mainFrame() && f.url().startsWith("http"));
    await until(() => frame(), "the first tab's frame");
    assert.equal(new URL(frame().url()).origin, own.base);
    assert.notEqual(new URL(frame().url()).port, stored);
    await page.close();
  } finally {
    await own.stop();
    other.close();
  }
});
