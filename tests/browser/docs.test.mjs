// Swagger UI at /docs, ReDoc at /redoc and the event channel's page at
// /asyncapi with every host but the server blocked: the pages, their
// scripts and the descriptions all come from it.
// The server runs against the stand-in engine, so a picture can be made
// from the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startEngine, startServer } from "./server.mjs";

let engine, server, browser, description;
before(async () => {
  engine = await startEngine();
  server = await startServer({ engineUrl: engine.url });
  browser = await launchBrowser();
  description = await (await fetch(server.base + "/openapi.json")).json();
});
after(async () => { await browser?.close(); server?.stop(); engine?.stop(); });

// An 8 x 8 grey PNG.
const PNG_8X8 = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAD0lEQVR4nGNowAEYhpYEAILzYAGc7g8kAAAAAElFTkSuQmCC", "base64");

const getJson = async (path) => (await fetch(server.base + path)).json();

async function until(what, fn) {
  for (let i = 0; i < 300; i++) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no ${what}`);
}

// A page whose requests to any other host are aborted and recorded.
async function offlinePage(path) {
  const page = await browser.newPage();
  const blocked = [];
  const host = new URL(server.base).host;
  await page.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.host === host || url.protocol === "data:" || url.protocol === "blob:") return route.continue();
    blocked.push(url.href);
    return route.abort();
  });
  await page.goto(server.base + path);
  return { page, blocked };
}

const operationCount = () => Object.values(description.paths).reduce((n, item) => n + Object.keys(item).length, 0);

test("Swagger UI lists every operation and Try it out on GET /api/status shows the answer", async () => {
  const { page, blocked } = await offlinePage("/docs");
  // Swagger UI draws the operations as they scroll into view; its own model
  // holds the whole list.
  await page.locator(".opblock").first().waitFor();
  assert.equal(await page.evaluate(() => window.ui.specSelectors.operations().size), operationCount());
  assert.match(await page.locator(".info .title").innerText(), /Velmora Studio/);

  const op = page.locator("#operations-status-status_api_status_get");
  await op.locator(".opblock-summary").click();
  await op.getByRole("button", { name: "Try it out" }).click();
  await op.getByRole("button", { name: "Execute" }).click();
  const answer = op.locator(".live-responses-table tbody tr.response");
  await answer.waitFor();
  assert.equal((await answer.locator(".response-col_status").innerText()).trim(), "200");
  assert.match(await answer.locator(".response-col_description").innerText(), /"version": "0\.1\.0-beta"/);
  assert.deepEqual(blocked, []);
  await page.close();
});

test("Try it out on POST /api/generate makes a picture with the stand-in engine", async () => {
  await until("engine online", async () => (await getJson("/api/status")).comfy.online);
  const { page, blocked } = await offlinePage("/docs#/generate/generate_api_generate_post");
  const op = page.locator("#operations-generate-generate_api_generate_post");
  const body = op.locator(".opblock-section-request-body");
  await body.waitFor();
  for (const part of ["payload", "image:canvas", "mask:", "control:"]) assert.ok((await body.innerText()).includes(part), part);

  await op.getByRole("button", { name: "Try it out" }).click();
  // The payload's example is the smallest call: the SDXL preset and a prompt.
  const payload = JSON.parse(await op.locator('tr[data-property-name="payload"] textarea').inputValue());
  assert.equal(payload.workflow_id, "builtin:sdxl");
  await op.locator('tr[data-property-name="image:canvas"] input[type=file]').setInputFiles({
    name: "canvas.png", mimeType: "image/png", buffer: PNG_8X8,
  });
  await op.getByRole("button", { name: "Execute" }).click();
  const answer = op.locator(".live-responses-table tbody tr.response");
  await answer.waitFor();
  assert.equal((await answer.locator(".response-col_status").innerText()).trim(), "200");
  const job = JSON.parse(await answer.locator(".response-col_description pre").first().innerText());

  const done = await until("finished job", async () => {
    const j = (await getJson("/api/jobs")).jobs.find((x) => x.id === job.id);
    return j?.status === "done" && j;
  });
  const picture = await fetch(`${server.base}/api/library/${done.results[0]}/image`);
  assert.equal(picture.status, 200);
  assert.match(picture.headers.get("content-type"), /^image\//);
  assert.deepEqual(blocked, []);
  await page.close();
});

test("ReDoc renders the operations", async () => {
  const { page, blocked } = await offlinePage("/redoc");
  const status = description.paths["/api/status"].get.summary;
  await page.getByRole("heading", { name: status }).waitFor();
  assert.ok(await page.locator("[data-section-id^='tag/']").count() > 5);
  assert.deepEqual(blocked, []);
  await page.close();
});

test("the OAuth2 companion page loads its script from the server", async () => {
  const { page, blocked } = await offlinePage("/docs/oauth2-redirect");
  const script = await page.locator("script").getAttribute("src");
  assert.equal((await page.request.get(server.base + script)).status(), 200);
  assert.deepEqual(blocked, []);
  await page.close();
});

test("the event channel's page shows the socket and its messages, and links to the other pages", async () => {
  const { page, blocked } = await offlinePage("/asyncapi");
  const failures = [];
  page.on("pageerror", (e) => failures.push(e.message));
  const events = await getJson("/asyncapi.json");
  // The narrow-screen sidebar repeats the title and channel, hidden.
  await page.getByText(events.info.title).filter({ visible: true }).first().waitFor();
  await page.getByText("/api/ws", { exact: true }).filter({ visible: true }).first().waitFor();
  const text = await page.locator("#asyncapi").innerText();
  for (const message of Object.values(events.components.messages)) {
    assert.ok(text.includes(message.name), message.name);
  }
  for (const other of ["/docs", "/redoc"]) assert.equal(await page.locator(`nav a[href="${other}"]`).count(), 1);
  assert.deepEqual(failures, []);
  assert.deepEqual(blocked, []);
  await page.close();
});
