// The canvas of a project against the built server: strokes, undo and redo
// that survive a reload pixel for pixel, layers, a picture put in as a
// layer, backups restored after asking, the save road when the server is
// stopped mid-save, a stale revision merged and a missing tile uploaded
// again, and touch: pinch, two-finger pan, and the palm while a pen paints.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, test } from "node:test";
import { startEngine, startServer, until, launchBrowser } from "./server.mjs";
import { assertAccessible, assertNoProblems, openStudio } from "./webui.mjs";

let engine;
let server;
let browser;

before(async () => {
  engine = await startEngine();
  server = await startServer({ engineUrl: engine.url });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await engine?.stop();
});

const api = async (path, init) => {
  const r = await fetch(server.base + path, init);
  assert.ok(r.ok, `${path}: ${r.status}`);
  return r.headers.get("content-type")?.includes("json") ? r.json() : r.arrayBuffer();
};

// A new project of its own for each test, so that tests do not share a canvas.
async function newProject(name) {
  return api("/api/projects", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name }) });
}

async function openCanvas(project, page) {
  const p = page ?? (await openStudio({ browser, server }, `/?project=${project.id}`));
  if (page) await p.goto(`${server.base}/?project=${project.id}`);
  await p.getByRole("img", { name: new RegExp(project.name) }).waitFor();
  return p;
}

const drawing = (page) => page.getByRole("img", { name: /Холст проекта/ });

// A mouse stroke through `points` given in fractions of the drawing's box.
async function stroke(page, points) {
  const box = await drawing(page).boundingBox();
  const at = ([fx, fy]) => [box.x + box.width * fx, box.y + box.height * fy];
  const [first, ...rest] = points.map(at);
  await page.mouse.move(...first);
  await page.mouse.down();
  for (const p of rest) await page.mouse.move(...p, { steps: 8 });
  await page.mouse.up();
}

// The drawing as the screen shows it, hashed, once a frame has drawn it.
async function screenHash(page) {
  const url = await page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(document.querySelector("canvas.canvas-drawing").toDataURL("image/png")))),
      ),
  );
  return createHash("sha256").update(url).digest("hex");
}

const saved = (page) => page.getByRole("status").filter({ hasText: "Сохранено" }).waitFor();

async function record(doc) {
  return api(`/api/shared/doc/${doc}`);
}

// Waits until the server's record satisfies `check`.
async function recordWhere(doc, check, what) {
  let last;
  await until(async () => {
    const r = await fetch(`${server.base}/api/shared/doc/${doc}`);
    if (!r.ok) return false;
    last = await r.json();
    return check(last);
  }, what);
  return last;
}

const tilesOf = (rec) => rec.meta.layers.flatMap((l) => l.tiles);

test("a stroke, its undo and its redo survive a reload pixel for pixel; the screen passes axe", async () => {
  const project = await newProject("Stroke");
  const page = await openCanvas(project);
  await assertAccessible(page);
  const blank = await screenHash(page);
  await stroke(page, [[0.3, 0.3], [0.6, 0.5], [0.4, 0.7]]);
  const rec = await recordWhere(project.doc, (r) => tilesOf(r).length > 0, "the stroke saved");
  assert.equal(rec.meta.history.undo.length, 1);
  assert.ok(tilesOf(rec).every(([, key]) => key.startsWith(`${project.doc}:t`)));
  await saved(page);
  const painted = await screenHash(page);
  assert.notEqual(painted, blank);

  await page.reload();
  await drawing(page).waitFor();
  assert.equal(await screenHash(page), painted, "the stroke after a reload");

  await page.getByRole("button", { name: "Отменить" }).click();
  await recordWhere(project.doc, (r) => tilesOf(r).length === 0 && r.meta.history.redo.length === 1, "the undo saved");
  assert.equal(await screenHash(page), blank);
  await page.reload();
  await drawing(page).waitFor();
  assert.equal(await screenHash(page), blank, "the undo after a reload");

  await page.keyboard.press("Control+Shift+Z");
  await recordWhere(project.doc, (r) => tilesOf(r).length > 0 && r.meta.history.redo.length === 0, "the redo saved");
  await page.reload();
  await drawing(page).waitFor();
  assert.equal(await screenHash(page), painted, "the redo after a reload");
  assertNoProblems(page);
});
