// The canvas loses no stroke on any road, against the built server: a save
// the server refuses is said with its words, kept, and its layers can be
// taken away as PNG; a codec worker that stops mid-stroke is replaced and
// the stroke saved once one answers; a tile fetch that fails during an undo
// is tried again; and a page reloaded the moment the pen is lifted paints
// the stroke again on the next load.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { until } from "./server.mjs";
import {
  drawing,
  newProject,
  saved,
  screenHash,
  stroke,
} from "./canvas_page.mjs";
import { assertNoProblems, openStudio, startStudio } from "./webui.mjs";

let studio;
let server;

before(async () => {
  studio = await startStudio();
  server = studio.server;
});

after(async () => {
  await studio?.stop();
});

async function openCanvas(project) {
  const page = await openStudio(studio, `/?project=${project.id}`);
  await page.getByRole("img", { name: new RegExp(project.name) }).waitFor();
  return page;
}

const record = async (doc) =>
  (await fetch(`${server.base}/api/shared/doc/${doc}`)).json();

// Waits until the server's record satisfies `check`.
async function recordWhere(doc, check, what) {
  let last;
  await until(async () => check((last = await record(doc))), what);
  return last;
}

const tilesOf = (rec) => rec.meta.layers.flatMap((l) => l.tiles);
const status = (page, text) =>
  page.getByRole("status").filter({ hasText: text });

// The unsaved actions of document `doc` in the browser's store.
function waiting(doc) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open("velmora-canvas");
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result
        .transaction("actions")
        .objectStore("actions")
        .get(doc);
      get.onsuccess = () => resolve(get.result?.length ?? 0);
      get.onerror = () => reject(get.error);
    };
  });
}

// Stops every codec worker of `page`, each with an error of its own, while
// new ones cannot load (until the route is taken off); counts the loads refused.
async function stopCodec(page) {
  const refused = { count: 0 };
  await page.route("**/codec.worker-*.js", (route) => {
    refused.count++;
    return route.abort();
  });
  for (const w of page.workers())
    await w
      .evaluate(() =>
        setTimeout(() => {
          throw new Error("stopped by the test");
        }),
      )
      .catch(() => undefined);
  await until(async () => page.workers().length === 0, "the workers gone");
  return refused;
}

test("a save the server refuses is said with its words, kept in the browser and not sent again, and the layers can be exported as PNG", async () => {
  const project = await newProject(server, "Refused");
  // The record's other member fills the server's body limit all but a
  // little: the page's save, with the stroke in it, is over the limit.
  const base = await record(project.doc);
  const limit = 16 * 1024 * 1024;
  const body = (extra) =>
    JSON.stringify({ meta: base.meta, extra, base_rev: base.rev });
  const extra = "x".repeat(limit - body("").length - 64);
  const put = await fetch(`${server.base}/api/shared/doc/${project.doc}`, {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: body(extra),
  });
  assert.ok(put.ok, `the large record: ${put.status}`);
  const page = await openCanvas(project);
  await saved(page);
  let docPuts = 0;
  page.on("request", (r) => {
    if (r.method() === "PUT" && r.url().includes("/api/shared/doc/")) docPuts++;
  });
  await stroke(page, [
    [0.3, 0.3],
    [0.6, 0.5],
  ]);
  const alert = page
    .getByRole("alert")
    .filter({ hasText: "Сервер отказался сохранить рисунок" });
  await alert.waitFor();
  assert.equal(docPuts, 1);
  assert.equal(
    await page.evaluate(waiting, project.doc),
    1,
    "the stroke stays in the browser's store",
  );
  // Not sent again, also after another stroke.
  await stroke(page, [
    [0.2, 0.7],
    [0.4, 0.8],
  ]);
  await until(
    () => page.evaluate(waiting, project.doc).then((n) => n === 2),
    "the second stroke in the browser's store",
  );
  await page.waitForTimeout(2500);
  assert.equal(docPuts, 1, "a refused save is not tried again");
  assert.equal((await record(project.doc)).rev, base.rev + 1);
  // The way on: each layer as a PNG of the frame's size.
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    alert.getByRole("button", { name: "Выгрузить слои в PNG" }).click(),
  ]);
  assert.match(download.suggestedFilename(), /^01 .*\.png$/);
  const png = readFileSync(await download.path());
  assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47]);
  assert.equal(png.readUInt32BE(16), 1024);
  assert.ok(
    await alert
      .getByRole("button", { name: "Перезагрузить страницу" })
      .isVisible(),
  );
  assertNoProblems(page, 413);
});

test("a codec worker stopped in the middle of a stroke: the stroke stays painted, is not said saved, and is saved once a worker answers", async () => {
  const project = await newProject(server, "Worker");
  const page = await openCanvas(project);
  await stroke(page, [
    [0.2, 0.2],
    [0.3, 0.3],
  ]);
  await recordWhere(
    project.doc,
    (r) => r.meta.history.undo.length === 1,
    "the first stroke saved",
  );
  const box = await drawing(page).boundingBox();
  const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
  await page.mouse.move(...at(0.5, 0.5));
  await page.mouse.down();
  await page.mouse.move(...at(0.6, 0.6), { steps: 6 });
  const refused = await stopCodec(page);
  await page.mouse.move(...at(0.7, 0.5), { steps: 6 });
  await page.mouse.up();
  const painted = await screenHash(page);
  // The encode is tried again (a worker asked for twice), and the state is never "saved".
  await until(async () => refused.count >= 2, "the encode tried again");
  await status(page, "Есть несохранённое").waitFor();
  assert.equal(await status(page, "Сохранено").count(), 0);
  assert.equal((await record(project.doc)).meta.history.undo.length, 1);
  await page.unroute("**/codec.worker-*.js");
  const rec = await recordWhere(
    project.doc,
    (r) => r.meta.history.undo.length === 2,
    "the stroke saved once a worker answers",
  );
  await saved(page);
  assert.equal(await screenHash(page), painted, "the stroke stayed painted");
  assert.ok(tilesOf(rec).length > 1);
});

test("a tile fetch that fails during an undo is tried again, and the undo is shown once it comes", async () => {
  const project = await newProject(server, "Fetch");
  const page = await openCanvas(project);
  const blank = await screenHash(page);
  await stroke(page, [
    [0.3, 0.3],
    [0.6, 0.5],
  ]);
  await recordWhere(
    project.doc,
    (r) => r.meta.history.undo.length === 1,
    "the stroke saved",
  );
  await saved(page);
  await page.getByRole("button", { name: "Отменить" }).click();
  await recordWhere(
    project.doc,
    (r) => tilesOf(r).length === 0,
    "the undo saved",
  );
  // The redo needs the stroke's tiles again: from a fresh page that holds none.
  await page.reload();
  await drawing(page).waitFor();
  assert.equal(await screenHash(page), blank);
  let failedPacks = 0;
  await page.route("**/api/shared/tiles", (route) => {
    failedPacks++;
    return route.abort();
  });
  await page.keyboard.press("Control+Shift+Z");
  await until(async () => failedPacks >= 2, "the tiles asked for again");
  await page.unroute("**/api/shared/tiles");
  await recordWhere(
    project.doc,
    (r) => tilesOf(r).length > 0,
    "the redo saved",
  );
  // (Compared with the drawing before the reload, the view may stand elsewhere.)
  await until(async () => (await screenHash(page)) !== blank, "the redo shown");
});

test("a page reloaded the moment the pen is lifted, before the stroke reached the browser's store, paints the stroke again on the next load and saves it", async () => {
  const project = await newProject(server, "Reload");
  const page = await openCanvas(project);
  await saved(page);
  const box = await drawing(page).boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.3);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.6, {
    steps: 8,
  });
  // No worker can name the stroke's tiles: its step cannot reach the
  // browser's store before the reload.
  await stopCodec(page);
  await page.mouse.up();
  await page.unroute("**/codec.worker-*.js");
  await page.reload();
  await drawing(page).waitFor();
  const rec = await recordWhere(
    project.doc,
    (r) => tilesOf(r).length > 0,
    "the stroke saved after the next load",
  );
  assert.equal(rec.meta.history.undo.length, 1, "painted once");
  await saved(page);
  assert.equal(
    await page.evaluate(
      (doc) => localStorage.getItem(`velmora-strokes:${doc}`),
      project.doc,
    ),
    null,
    "nothing left to paint again",
  );
});

test("unsaved work in the browser's store that does not read is set aside there and reported, not replayed", async () => {
  const project = await newProject(server, "Aside");
  const page = await openCanvas(project);
  await saved(page);
  const bad = [{ kind: "do", step: { t: "no such kind", id: "x" } }];
  await page.evaluate(
    ([doc, value]) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("velmora-canvas");
        open.onsuccess = () => {
          const tx = open.result.transaction("actions", "readwrite");
          tx.objectStore("actions").put(value, doc);
          tx.oncomplete = () => resolve(undefined);
          tx.onerror = () => reject(tx.error);
        };
      }),
    [project.doc, bad],
  );
  await page.reload();
  await status(page, "не удалось прочитать (1)").waitFor();
  await saved(page);
  const aside = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("velmora-canvas");
        open.onsuccess = () => {
          const get = open.result.transaction("aside").objectStore("aside").getAll();
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        };
      }),
  );
  assert.deepEqual(aside, [bad]);
  assert.equal(await page.evaluate(waiting, project.doc), 0);
  assert.equal((await record(project.doc)).meta.history?.undo.length ?? 0, 0, "nothing of it was replayed");
  assertNoProblems(page);
});

test("a document of a newer format than the page knows is refused in words and left as it is", async () => {
  const project = await newProject(server, "Newer");
  const base = await record(project.doc);
  const meta = { ...base.meta, v: 2, future: { kept: true } };
  const put = await fetch(`${server.base}/api/shared/doc/${project.doc}`, {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ meta, base_rev: base.rev }),
  });
  assert.ok(put.ok, `the newer record: ${put.status}`);
  const page = await openStudio(studio, `/?project=${project.id}`);
  await page.getByText("рисунок сохранён более новой версией Velmora Studio (формат 2").waitFor();
  const after = await record(project.doc);
  assert.equal(after.rev, base.rev + 1);
  assert.deepEqual(after.meta.future, { kept: true });
});
