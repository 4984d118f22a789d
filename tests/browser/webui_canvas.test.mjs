// The canvas of a project against the built server: strokes, undo and redo
// that survive a reload pixel for pixel, layers, a picture put in as a
// layer, backups restored after asking, the save road when the server is
// stopped mid-save, a stale revision merged and a missing tile uploaded
// again, and touch: pinch, two-finger pan, and the palm while a pen paints.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { gunzipSync, gzipSync } from "node:zlib";
import { freePort, startEngine, startServer, until, launchBrowser } from "./server.mjs";
import { drawing, newProject, saved, screenHash, stroke } from "./canvas_page.mjs";
import { assertAccessible, assertNoProblems, collectProblems, openStudio, shellUrl } from "./webui.mjs";

let engine;
let server;
let browser;
let home;
let port;

// The server on a port and a data folder of the test's own, so that it can
// be stopped and started again where it was.
const startOwnServer = () => startServer({ engineUrl: engine.url, port, dataDir: join(home, "data") });

before(async () => {
  home = mkdtempSync(join(tmpdir(), "velmora-canvas-"));
  port = await freePort();
  engine = await startEngine();
  server = await startOwnServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await engine?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const api = async (path, init) => {
  const r = await fetch(server.base + path, init);
  assert.ok(r.ok, `${path}: ${r.status}`);
  return r.headers.get("content-type")?.includes("json") ? r.json() : r.arrayBuffer();
};

// A new page (of newPage's `options`) on the project's canvas.
async function openCanvas(project, options) {
  const page = await openStudio({ browser, server }, `/?project=${project.id}`, options);
  await page.getByRole("img", { name: new RegExp(project.name) }).waitFor();
  return page;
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
  const project = await newProject(server, "Stroke");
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

test("the server stopped mid-save: the strokes wait in the browser, also over a closed tab, and are saved once it is back", async () => {
  const project = await newProject(server, "Offline");
  const page = await openCanvas(project);
  await stroke(page, [[0.2, 0.2], [0.3, 0.3]]);
  await recordWhere(project.doc, (r) => r.meta.history.undo.length === 1, "the first stroke saved");
  await server.stop();
  await stroke(page, [[0.7, 0.2], [0.8, 0.4]]);
  await page.getByRole("status").filter({ hasText: "рисунок хранится здесь" }).waitFor();
  await stroke(page, [[0.2, 0.7], [0.4, 0.8]]);
  const painted = await screenHash(page);
  // The tab is closed while the server is away, once the browser's store
  // holds both strokes.
  await until(() => page.evaluate(waiting, project.doc).then((n) => n === 2), "the strokes in the browser's store");
  const context = page.context();
  await page.close();
  server = await startOwnServer();
  const again = collectProblems(await context.newPage());
  // The restarted server gives the studio cookie anew.
  await again.goto(shellUrl(server));
  await again.goto(`${server.base}/?project=${project.id}`);
  await drawing(again).waitFor();
  const rec = await recordWhere(project.doc, (r) => r.meta.history.undo.length === 3, "the two strokes made offline saved");
  await saved(again);
  assert.equal(await screenHash(again), painted);
  assert.equal(new Set(tilesOf(rec).map(([w]) => w)).size, tilesOf(rec).length);
  assertNoProblems(again);
});

// How many unsaved actions of `doc` the page's IndexedDB holds (in the page).
function waiting(doc) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open("velmora-canvas");
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction("actions").objectStore("actions").get(doc);
      get.onsuccess = () => resolve(get.result?.length ?? 0);
      get.onerror = () => reject(get.error);
    };
  });
}

// A 256 × 256 tile of one colour (RGBA), gzipped, as another device makes one.
const solidTile = (rgba) => {
  const px = Buffer.alloc(256 * 256 * 4);
  for (let i = 0; i < px.length; i += 4) px.set(rgba, i);
  return gzipSync(px);
};

async function putTile(key, data) {
  await api(`/api/shared/tile/${encodeURIComponent(key)}`, { method: "PUT", headers: { "Content-Type": "application/octet-stream" }, body: data });
}

// The colour of the screen's drawing at point (x, y) of a 1024 × 1024
// frame, shown fitted as it opens.
const colourAt = (page, x, y) =>
  page.evaluate(
    ([x, y]) =>
      new Promise((resolve) =>
        requestAnimationFrame(() => {
          const c = document.querySelector("canvas.canvas-drawing");
          const box = c.getBoundingClientRect();
          const w = 1024;
          const h = 1024;
          const s = Math.min((box.width - 32) / w, (box.height - 32) / h);
          const sx = (box.width - w * s) / 2 + x * s;
          const sy = (box.height - h * s) / 2 + y * s;
          const d = c.getContext("2d").getImageData(Math.round(sx * devicePixelRatio), Math.round(sy * devicePixelRatio), 1, 1).data;
          resolve([d[0], d[1], d[2], d[3]]);
        }),
      ),
    [x, y],
  );

test("a stale revision is merged with the other device's stroke, and a tile the server lacks is uploaded again", async () => {
  const project = await newProject(server, "Stale");
  const page = await openCanvas(project);
  await stroke(page, [[0.3, 0.3], [0.35, 0.35]]);
  const first = await recordWhere(project.doc, (r) => r.meta.history.undo.length === 1, "the first stroke saved");

  // While the page's next save is on its way, another device saves a stroke
  // of its own (a red tile at 3,3): the page's save is stale.
  const other = `${project.doc}:other1`;
  await putTile(other, solidTile([220, 20, 20, 255]));
  let raced = false;
  await page.route("**/api/shared/doc/**", async (route) => {
    if (route.request().method() !== "PUT" || raced) return route.continue();
    raced = true;
    const meta = structuredClone(first.meta);
    meta.layers[0].tiles.push(["3,3", other]);
    meta.history.undo.push({ t: "tiles", id: "other-step", layer: meta.layers[0].id, before: [["3,3", ""]], after: [["3,3", other]] });
    await api(`/api/shared/doc/${project.doc}`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ meta, origin: "other-device", base_rev: first.rev }) });
    await route.continue();
  });
  // And the page is told its new tiles are stored when they are not, so
  // that the server answers missing_tiles and the page uploads them again.
  let lied = false;
  await page.route("**/api/shared/missing", async (route) => {
    lied = true;
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ missing: [] }) });
  });
  await stroke(page, [[0.6, 0.6], [0.65, 0.7]]);
  const rec = await recordWhere(project.doc, (r) => r.meta.history.undo.length === 3, "the merged save");
  assert.ok(raced && lied);
  const ids = rec.meta.history.undo.map((s) => s.id);
  assert.equal(ids[1], "other-step");
  assert.ok(tilesOf(rec).some(([w, k]) => w === "3,3" && k === other), "the other device's stroke stays");
  assert.ok(tilesOf(rec).length > tilesOf(first).length + 1, "the page's second stroke is there too");
  await saved(page);
  assert.deepEqual(await colourAt(page, 3 * 256 + 128, 3 * 256 + 128), [220, 20, 20, 255], "the other device's tile is drawn");
  // The save the server refused for its missing tiles is in the console once.
  assertNoProblems(page, 409, 409);
});

test("a backup is listed with its time and layers, and restored after asking", async () => {
  const project = await newProject(server, "Backup");
  const page = await openCanvas(project);
  await stroke(page, [[0.3, 0.3], [0.5, 0.5]]);
  await recordWhere(project.doc, (r) => r.meta.history.undo.length === 1, "the stroke saved");
  await saved(page);
  const kept = await screenHash(page);
  const panel = page.getByRole("region", { name: "Резервные копии" });
  await panel.getByRole("button", { name: "Показать резервные копии" }).click();
  await panel.getByRole("button", { name: "Сохранить копию сейчас" }).click();
  await panel.getByRole("button", { name: /^Восстановить: / }).first().waitFor();
  await panel.getByText("Слой 1", { exact: true }).first().waitFor();
  await assertAccessible(page);

  await page.getByRole("button", { name: "Действия со слоем «Слой 1»" }).click();
  await page.getByRole("menuitem", { name: "Очистить" }).click();
  await recordWhere(project.doc, (r) => tilesOf(r).length === 0, "the cleared layer saved");
  await saved(page);
  assert.notEqual(await screenHash(page), kept);
  // The newest backup is the one just made, of the stroke.
  const [newest] = (await api(`/api/shared/backups/${project.doc}`)).backups;
  assert.ok(newest.rev >= 2 && newest.missing === 0);
  await panel.getByRole("button", { name: /^Восстановить: / }).first().click();
  await panel.getByRole("button", { name: "Нет" }).click();
  await panel.getByRole("button", { name: /^Восстановить: / }).first().click();
  await panel.getByRole("button", { name: "Да, восстановить" }).click();
  await recordWhere(project.doc, (r) => tilesOf(r).length > 0 && r.origin === "restore", "the restore");
  await until(async () => (await screenHash(page)) === kept, "the restored drawing on the screen");
  assertNoProblems(page);
});

test("touch: two fingers pinch and pan without painting, and the palm does not paint while a pen does", async () => {
  const project = await newProject(server, "Touch");
  const page = await openCanvas(project, { hasTouch: true });
  const cdp = await page.context().newCDPSession(page);
  const box = await drawing(page).boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  const zoom = async () => Number((await page.getByText(/^Масштаб \d+ %$/).textContent()).match(/\d+/)[0]);

  // A pinch: the fingers move apart, the view zooms in.
  const before = await zoom();
  await touch("touchStart", [[cx - 40, cy]]);
  await touch("touchStart", [[cx - 40, cy], [cx + 40, cy]]);
  for (let d = 40; d <= 160; d += 20) await touch("touchMove", [[cx - d, cy], [cx + d, cy]]);
  await touch("touchEnd", []);
  await until(async () => (await zoom()) > before * 2, "the pinch zoomed in");

  // Two fingers moved together pan: the zoom stays, the drawing moves.
  const zoomed = await zoom();
  const shown = await screenHash(page);
  await touch("touchStart", [[cx - 30, cy], [cx + 30, cy]]);
  for (let d = 10; d <= 120; d += 10) await touch("touchMove", [[cx - 30 + d, cy + d / 2], [cx + 30 + d, cy + d / 2]]);
  await touch("touchEnd", []);
  assert.equal(await zoom(), zoomed);
  assert.notEqual(await screenHash(page), shown);
  await page.getByRole("button", { name: "Вписать" }).click();

  // A pen paints in the upper left while the palm rests and slides in the
  // lower right: only the pen's stroke is saved.
  const pen = (type, x, y, force = 0.7) =>
    cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons: type === "mouseReleased" ? 0 : 1, clickCount: 1, pointerType: "pen", force });
  const fit = await drawing(page).boundingBox();
  const at = (fx, fy) => [fit.x + fit.width * fx, fit.y + fit.height * fy];
  await pen("mousePressed", ...at(0.2, 0.2));
  await touch("touchStart", [at(0.8, 0.8)]);
  for (let i = 1; i <= 10; i++) {
    await pen("mouseMoved", ...at(0.2 + i * 0.01, 0.2 + i * 0.01), 0.3 + i * 0.05);
    await touch("touchMove", [at(0.8 - i * 0.01, 0.8)]);
  }
  await pen("mouseReleased", ...at(0.3, 0.3));
  await touch("touchEnd", []);
  const rec = await recordWhere(project.doc, (r) => r.meta.history.undo.length > 0, "the pen's stroke saved");
  assert.equal(rec.meta.history.undo.length, 1, "one stroke: the pen's");
  const spots = tilesOf(rec).map(([w]) => w.split(",").map(Number));
  assert.ok(spots.length > 0 && spots.every(([x, y]) => x <= 1 && y <= 1), `the pen's tiles only: ${JSON.stringify(spots)}`);
  assertNoProblems(page);
});

// A route of the server refused with `status` and the server's `detail`.
const refuse = (page, path, method, status, detail) =>
  page.route(`**${path}`, (route) => (route.request().method() === method ? route.fulfill({ status, json: { detail } }) : route.fallback()));
const notice = (page, text) => page.getByRole("status").filter({ hasText: text }).waitFor();
// A new page whose `prepare` runs before the project's canvas opens in it.
async function openPrepared(project, prepare) {
  const page = await openStudio({ browser, server });
  await prepare(page);
  await page.goto(`${server.base}/?project=${project.id}`);
  await page.getByRole("img", { name: new RegExp(project.name) }).waitFor();
  return page;
}

test("what the server refuses in the background is said beside the drawing: the project's picture, and the shared state's load and write", async () => {
  const project = await newProject(server, "Refusals");
  const page = await openPrepared(project, async (page) => {
    await refuse(page, "/api/shared/state", "GET", 503, "Состояние недоступно");
    await refuse(page, "/api/shared/state", "PUT", 507, "Диск полон");
    await refuse(page, `/api/projects/${project.id}/thumb`, "PUT", 500, "Картинку не записать");
  });
  await notice(page, "Недавние цвета и кисти не загрузились: Состояние недоступно");

  await page.getByRole("slider", { name: "Размер" }).fill("40");
  await notice(page, "Недавние цвета и кисти не записались: Диск полон");
  await stroke(page, [[0.3, 0.3], [0.6, 0.5]]);
  await notice(page, "Картинка проекта не обновилась: Картинку не записать");
  assertNoProblems(page, 503, 507, 500);
});

test("without the browser's storage the page says that unsaved work lives only in the tab, and still saves", async () => {
  const project = await newProject(server, "No storage");
  const page = await openPrepared(project, (page) =>
    page.addInitScript(() => Object.defineProperty(window, "indexedDB", { value: undefined, configurable: true })));
  await notice(page, "Браузер не даёт хранилища: несохранённое держится только в этой вкладке");
  await stroke(page, [[0.3, 0.3], [0.6, 0.5]]);
  await recordWhere(project.doc, (r) => tilesOf(r).length > 0, "the stroke saved");
  assertNoProblems(page);
});

// The alphas of the saved tiles of a project's record, counted by value.
async function savedAlphas(doc, strokes) {
  const rec = await recordWhere(doc, (r) => r.meta.history.undo.length === strokes, "the strokes saved");
  const count = new Map();
  for (const [, key] of tilesOf(rec)) {
    const px = gunzipSync(Buffer.from(await api(`/api/shared/tile/${encodeURIComponent(key)}`)));
    for (let i = 3; i < px.length; i += 4) count.set(px[i], (count.get(px[i]) ?? 0) + 1);
  }
  return count;
}

test("a stroke at an opacity covers exactly that where its dabs overlap, painting and erasing, in the saved pixels", async () => {
  const back = [[0.35, 0.5], [0.65, 0.5], [0.35, 0.51], [0.65, 0.52], [0.35, 0.5]];
  const cases = [
    // Brushing at half opacity: no pixel over half.
    { name: "Half brush", strokes: [["Кисть", 0.5, back]], most: 128 },
    // A full stroke, then the eraser at half over it, back and forth: half
    // of it is left, never less where the eraser's passes overlap.
    { name: "Half eraser", strokes: [["Кисть", 1, [[0.4, 0.5], [0.6, 0.5]]], ["Ластик", 0.5, [[0.3, 0.5], [0.7, 0.5], [0.3, 0.505], [0.7, 0.5]]]], most: 127 },
  ];
  for (const c of cases) {
    const project = await newProject(server, c.name);
    const page = await openCanvas(project);
    for (const [tool, opacity, points] of c.strokes) {
      await page.getByRole("radio", { name: tool, exact: true }).click();
      await page.getByRole("slider", { name: "Непрозрачность", exact: true }).fill(String(opacity));
      await stroke(page, points);
      await saved(page);
    }
    const alphas = await savedAlphas(project.doc, c.strokes.length);
    assert.equal(Math.max(...alphas.keys()), c.most, `${c.name}: the most opaque pixel`);
    assert.ok((alphas.get(c.most) ?? 0) > 200, `${c.name}: the stroke's middle is at its opacity`);
    assertNoProblems(page);
    await page.close();
  }
});
