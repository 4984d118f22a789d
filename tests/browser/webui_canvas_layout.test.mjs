// The canvas screen laid out as painting programs are, against the built
// server and the stand-in engine: one strip of named tools with their
// hotkeys, one options bar, the generate form's head beside the drawing
// without the page scrolling; every hotkey, none while typing; the compact
// layers with duplicate and merge down as one undo step each; notices that
// never move the drawing; a generation's progress and preview over the
// frame, cancelled by Escape, and its results placed several or none.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, launchBrowser, startEngine, startServer, until, untilEngineOnline } from "./server.mjs";
import { drawing, newProject, saved, screenHash, stroke } from "./canvas_page.mjs";
import { assertAccessible, assertNoProblems, enginePrompts, inpaintWorkflow, openStudio } from "./webui.mjs";

// A saved inpainting workflow whose sampler's own denoise is 0.6.
const SCENARIO = {
  step_delay: 0.4,
  steps: 3,
  userdata: {
    "workflows/Repaint.json": inpaintWorkflow({ image: "canvas.png", title: "Canvas", denoise: 0.6, prefix: "repaint" }),
  },
};

let home, port, engine, server, browser;
// The server on a port and a data folder of the test's own, so that it can
// be stopped and started again where it was.
const startOwnServer = () => startServer({ engineUrl: engine.url, port, dataDir: join(home, "data") });

before(async () => {
  home = mkdtempSync(join(tmpdir(), "velmora-canvas-layout-"));
  writeFileSync(join(home, "scenario.json"), JSON.stringify(SCENARIO));
  port = await freePort();
  engine = await startEngine({ scenario: join(home, "scenario.json") });
  server = await startOwnServer();
  browser = await launchBrowser();
  await untilEngineOnline(server, "the engine online");
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await engine?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const get = async (path) => (await fetch(server.base + path)).json();
const record = (doc) => get(`/api/shared/doc/${doc}`);

async function openCanvas(project, options) {
  const page = await openStudio({ browser, server }, `/?project=${project.id}`, options);
  await drawing(page).waitFor();
  return page;
}

async function recordWhere(doc, check, what) {
  let last;
  await until(async () => check((last = await record(doc))), what);
  return last;
}

const box = (locator) => locator.boundingBox();
const pageScrolls = (page) => page.evaluate(() => document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth);
const generate = (page) => page.getByRole("region", { name: "Генерация по холсту" });
const layers = (page) => page.getByRole("region", { name: "Слои" });
const TOOLS = ["Кисть", "Ластик", "Кисть маски", "Ластик маски", "Сдвиг слоя", "Пипетка"];

async function chooseRepaint(page) {
  await generate(page).getByRole("combobox", { name: "Сценарий" }).selectOption({ label: "Repaint" });
  return generate(page).getByRole("form", { name: "Repaint" });
}

test("one strip of named tools with their hotkeys, one options bar, and the generate form's head beside the drawing without the page scrolling", async () => {
  const project = await newProject(server, "Layout");
  const page = await openCanvas(project);
  const form = await chooseRepaint(page);
  const strip = page.getByRole("radiogroup", { name: "Инструменты" });
  assert.deepEqual(await strip.getByRole("radio").evaluateAll((list) => list.map((b) => b.getAttribute("aria-label"))), TOOLS);
  await strip.getByRole("radio", { name: "Ластик маски" }).hover();
  await page.getByRole("tooltip", { name: "Ластик маски · Shift+M" }).waitFor();
  await assertAccessible(page);

  for (const [width, height] of [
    [1280, 800],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width, height });
    await page.getByRole("button", { name: "Вписать" }).click();
    assert.equal(await pageScrolls(page), false, `${width} × ${height}: the page does not scroll`);
    const options = await box(page.getByRole("toolbar", { name: "Настройки и вид" }));
    assert.ok(options.height < 48, `${width} × ${height}: the options are one row (${options.height} px)`);
    const draw = await box(drawing(page));
    const tools = await box(strip);
    assert.ok(tools.x >= draw.x && tools.x + tools.width < draw.x + 80, "the strip at the drawing's left edge");
    // The head of the form: in view, beside the drawing.
    for (const control of [
      generate(page).getByRole("combobox", { name: "Сценарий" }),
      form.getByRole("textbox", { name: "Запрос" }),
      form.getByRole("spinbutton", { name: "Сила изменения" }),
      form.getByRole("spinbutton", { name: "Количество" }),
      form.getByRole("button", { name: "Сгенерировать" }),
    ]) {
      const b = await box(control);
      assert.ok(b.x >= draw.x + draw.width && b.y >= 0 && b.y + b.height <= height, `${width} × ${height}: ${control} in view beside the drawing`);
    }
  }
  // The seed kept beside the canvas stays kept after a reload.
  await form.getByRole("button", { name: "Закрепить сид" }).click();
  await form.getByRole("spinbutton", { name: "Сид" }).fill("777");
  await page.reload();
  await drawing(page).waitFor();
  assert.equal(await form.getByRole("spinbutton", { name: "Сид" }).inputValue(), "777");
  assert.equal(await form.getByRole("button", { name: "Закрепить сид" }).getAttribute("aria-pressed"), "true");
  assertNoProblems(page);
});

test("hotkeys take tools, sizes, hardness, opacity, colours and the view, and none fires while typing", async () => {
  const project = await newProject(server, "Keys");
  const page = await openCanvas(project);
  const checked = () => page.getByRole("radiogroup", { name: "Инструменты" }).locator('[aria-checked="true"]').getAttribute("aria-label");
  const slider = (name) => page.getByRole("toolbar", { name: "Настройки и вид" }).getByRole("slider", { name });
  await drawing(page).focus();
  for (const [key, tool] of [
    ["e", "Ластик"],
    ["m", "Кисть маски"],
    ["Shift+M", "Ластик маски"],
    ["v", "Сдвиг слоя"],
    ["b", "Кисть"],
  ]) {
    await page.keyboard.press(key);
    assert.equal(await checked(), tool, key);
  }
  // Size, hardness and opacity of the brush in hand.
  const size = Number(await slider("Размер").inputValue());
  await page.keyboard.press("]");
  assert.ok(Number(await slider("Размер").inputValue()) > size, "] is bigger");
  await page.keyboard.press("[");
  await page.keyboard.press("[");
  assert.ok(Number(await slider("Размер").inputValue()) < size, "[ is smaller");
  const hardness = Number(await slider("Жёсткость").inputValue());
  await page.keyboard.press("Shift+BracketRight");
  assert.equal(Number(await slider("Жёсткость").inputValue()), Math.min(1, Math.round(hardness * 10 + 1) / 10));
  await page.keyboard.press("5");
  assert.equal(await slider("Непрозрачность").inputValue(), "0.5");
  await page.keyboard.press("0");
  assert.equal(await slider("Непрозрачность").inputValue(), "1");

  // Red, then green; X gives red back. Alt held samples the red stroke
  // while green is in hand, and gives the brush back when let go.
  const colour = page.getByRole("toolbar", { name: "Настройки и вид" }).getByLabel("Цвет", { exact: true });
  await colour.fill("#ff0000");
  await stroke(page, [
    [0.3, 0.5],
    [0.7, 0.5],
  ]);
  await colour.fill("#00ff00");
  await drawing(page).focus();
  await page.keyboard.press("x");
  assert.equal(await colour.inputValue(), "#ff0000");
  await page.keyboard.press("x");
  assert.equal(await colour.inputValue(), "#00ff00");
  await page.keyboard.down("Alt");
  assert.equal(await checked(), "Пипетка");
  const d = await box(drawing(page));
  await page.mouse.click(d.x + d.width * 0.5, d.y + d.height * 0.5);
  await page.keyboard.up("Alt");
  assert.equal(await checked(), "Кисть");
  // The stroke's red where the click fell (its edge is soft).
  const [r, g, b] = (await colour.inputValue()).match(/[0-9a-f]{2}/g).map((h) => parseInt(h, 16));
  assert.ok(r > 200 && g < 60 && b < 60, `the sampled colour is the stroke's red: ${await colour.inputValue()}`);

  // The view: 100 % and back to the fitted view.
  const zoom = page.getByText(/^Масштаб \d+ %$/);
  const fitted = await zoom.textContent();
  await page.keyboard.press("Control+1");
  assert.equal(await zoom.textContent(), "Масштаб 100 %");
  await page.keyboard.press("Control+0");
  assert.equal(await zoom.textContent(), fitted);
  // Undo and redo by keys.
  await page.keyboard.press("Control+z");
  await recordWhere(project.doc, (r) => r.meta.history.redo.length === 1, "the undo saved");
  await page.keyboard.press("Control+y");
  await recordWhere(project.doc, (r) => r.meta.history.redo.length === 0 && r.meta.history.undo.length === 1, "the redo saved");

  // The strip by keyboard: one stop for Tab, the arrows choose.
  await page.getByRole("radio", { name: "Кисть", exact: true }).focus();
  await page.keyboard.press("ArrowDown");
  assert.equal(await checked(), "Ластик");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Ластик");
  await page.keyboard.press("ArrowUp");
  assert.equal(await checked(), "Кисть");
  await drawing(page).focus();

  // Space held and a drag pans: the view moves, nothing is painted.
  const steps = (await record(project.doc)).meta.history.undo.length;
  const shown = await screenHash(page);
  await page.keyboard.down("Space");
  await stroke(page, [
    [0.4, 0.4],
    [0.6, 0.7],
  ]);
  await page.keyboard.up("Space");
  assert.notEqual(await screenHash(page), shown, "the view moved");
  await saved(page);
  assert.equal((await record(project.doc)).meta.history.undo.length, steps, "nothing painted");
  await page.keyboard.press("Control+0");

  // Typing in the prompt changes no tool.
  const prompt = (await chooseRepaint(page)).getByRole("textbox", { name: "Запрос" });
  await prompt.fill("");
  await page.keyboard.type("veil [5]");
  assert.equal(await prompt.inputValue(), "veil [5]");
  assert.equal(await checked(), "Кисть");
  assert.equal(await slider("Непрозрачность").inputValue(), "1");
  assertNoProblems(page);
});

test("layers: compact rows with a live thumbnail, rename, eye and lock; duplicate and merge down each one undo step; drag and the menu reorder", async () => {
  const project = await newProject(server, "Layers");
  const page = await openCanvas(project);
  await stroke(page, [
    [0.2, 0.2],
    [0.6, 0.4],
  ]);
  const first = await recordWhere(project.doc, (r) => r.meta.history.undo.length === 1, "the stroke saved");
  const panel = layers(page);
  const row = (name) => panel.getByRole("listitem").filter({ has: page.getByRole("button", { name, exact: true }) });
  // The row's thumbnail shows the stroke.
  await until(
    () => row("Слой 1").locator("canvas").evaluate((c) => c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0)),
    "the thumbnail shows the stroke",
  );
  // Only the selected layer has its opacity and blend.
  assert.equal(await panel.getByRole("slider", { name: /^Непрозрачность слоя/ }).count(), 1);
  assert.equal(await panel.getByRole("combobox", { name: /^Наложение слоя/ }).count(), 1);

  const menu = async (layer, item) => {
    await panel.getByRole("button", { name: `Действия со слоем «${layer}»` }).click();
    await panel.getByRole("menuitem", { name: item }).click();
  };
  await menu("Слой 1", "Дублировать");
  const copied = await recordWhere(project.doc, (r) => r.meta.layers.length === 2, "the copy saved");
  assert.equal(copied.meta.history.undo.length, 2, "one step");
  assert.deepEqual(copied.meta.layers[1].tiles, first.meta.layers[0].tiles, "the copy holds the same tiles");
  assert.equal(copied.meta.layers[1].name, "Слой 1 копия");
  await page.getByRole("button", { name: "Отменить", exact: true }).click();
  await recordWhere(project.doc, (r) => r.meta.layers.length === 1, "the copy undone at once");
  await page.getByRole("button", { name: "Повторить" }).click();
  await row("Слой 1 копия").waitFor();

  // The copy at half opacity merged down: one layer, one step, undone whole.
  await page.getByRole("button", { name: "Слой 1 копия", exact: true }).click();
  await panel.getByRole("slider", { name: "Непрозрачность слоя «Слой 1 копия»" }).fill("0.5");
  await recordWhere(project.doc, (r) => r.meta.layers[1]?.opacity === 0.5, "the opacity saved");
  const undos = (await record(project.doc)).meta.history.undo.length;
  await menu("Слой 1 копия", "Объединить с нижним");
  const merged = await recordWhere(project.doc, (r) => r.meta.layers.length === 1, "the merge saved");
  assert.equal(merged.meta.history.undo.length, undos + 1, "one step");
  assert.notDeepEqual(merged.meta.layers[0].tiles, first.meta.layers[0].tiles, "the lower layer's tiles are composed anew");
  await saved(page);
  await page.keyboard.press("Control+z");
  await recordWhere(project.doc, (r) => r.meta.layers.length === 2 && r.meta.layers[1].opacity === 0.5, "the merge undone whole");

  // Rename by double click; the eye and the lock.
  await panel.getByRole("button", { name: "Слой 1 копия", exact: true }).dblclick();
  await panel.getByRole("textbox", { name: "Новое имя слоя «Слой 1 копия»" }).fill("Небо");
  await page.keyboard.press("Enter");
  await panel.getByRole("button", { name: "Скрыть слой «Небо»" }).click();
  await panel.getByRole("button", { name: "Закрепить слой «Небо»" }).click();
  const set = await recordWhere(project.doc, (r) => r.meta.layers[1].name === "Небо" && !r.meta.layers[1].visible && r.meta.layers[1].locked, "renamed, hidden, locked");
  assert.equal(await panel.getByRole("button", { name: "Скрыть слой «Небо»" }).getAttribute("aria-pressed"), "true");
  assert.deepEqual(
    set.meta.layers.map((l) => l.name),
    ["Слой 1", "Небо"],
  );
  // Down by the menu (the keyboard's way), up by dragging.
  await menu("Небо", "Ниже");
  await recordWhere(project.doc, (r) => r.meta.layers[0].name === "Небо", "moved down by the menu");
  await row("Небо").dragTo(row("Слой 1"));
  await recordWhere(project.doc, (r) => r.meta.layers[1].name === "Небо", "moved up by dragging");
  await assertAccessible(page);
  assertNoProblems(page);
});

test("notices float: the drawing's box stays the same through a refusal and a dropped connection", async () => {
  const project = await newProject(server, "Steady");
  const page = await openCanvas(project);
  const boxes = () => Promise.all([box(drawing(page)), box(page.getByRole("toolbar", { name: "Настройки и вид" })), box(page.getByRole("radiogroup", { name: "Инструменты" }))]);
  const before = await boxes();
  await page.route("**/api/shared/state", (route) => (route.request().method() === "PUT" ? route.fulfill({ status: 507, json: { detail: "Диск полон" } }) : route.fallback()));
  await page.getByRole("slider", { name: "Размер" }).fill("40");
  await page.getByRole("status").filter({ hasText: "Недавние цвета и кисти не записались: Диск полон" }).waitFor();
  assert.deepEqual(await boxes(), before, "the same boxes with a refusal told");

  await server.stop();
  await stroke(page, [
    [0.3, 0.3],
    [0.5, 0.5],
  ]);
  await page.getByRole("status").filter({ hasText: "Нет связи" }).waitFor();
  await page.getByRole("alert").first().waitFor();
  assert.deepEqual(await boxes(), before, "the same boxes while the connection is down");
  assertNoProblems(page, 507, "away");
  // A restarted server gives the studio cookie anew: this page is done.
  await page.context().close();
  server = await startOwnServer();
  await untilEngineOnline(server, "the engine online again");
});

test("a generation shows its progress and preview over the frame, Escape cancels it, and its results are placed several at a time or none", async () => {
  const project = await newProject(server, "Harbour");
  const page = await openCanvas(project);
  const form = await chooseRepaint(page);
  const strength = form.getByRole("spinbutton", { name: "Сила изменения" });
  await until(async () => (await strength.inputValue()) === "1", "strength 1 over the empty canvas");
  await stroke(page, [
    [0.1, 0.1],
    [0.4, 0.3],
  ]);
  await until(async () => (await strength.inputValue()) === "0.6", "the workflow's strength over a painting");
  await strength.fill("0.45");
  await form.getByRole("textbox", { name: "Запрос" }).fill("a lighthouse at dusk over the sea");
  await form.getByRole("spinbutton", { name: "Количество" }).fill("2");
  const jobs = async () => (await get("/api/jobs")).jobs;

  // Running: the progress over the drawing and the preview over the frame.
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  const running = page.getByRole("region", { name: "Идёт генерация" });
  await running.getByRole("progressbar").waitFor();
  const preview = page.getByRole("img", { name: /^Предпросмотр: a lighthouse/ });
  await preview.waitFor();
  const [shown, frame] = await Promise.all([box(preview), box(drawing(page))]);
  assert.ok(shown.x > frame.x && shown.x + shown.width < frame.x + frame.width && Math.abs(shown.width - shown.height) < 2, "the preview over the square frame");
  await page.keyboard.press("Escape");
  await running.waitFor({ state: "detached" });
  await until(async () => (await jobs())[0].status === "cancelled", "the job cancelled by Escape");

  // Two results: one placed and the strip kept, then closed with none.
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  const strip = page.getByRole("region", { name: "Результаты генерации" });
  await until(async () => (await strip.getByRole("button", { name: /^Выбрать / }).count()) === 2, "two results in the strip");
  const [job] = await jobs();
  const sent = Object.values((await enginePrompts(engine.url)).at(-1)).find((n) => n.class_type === "KSampler");
  assert.equal(sent.inputs.denoise, 0.45, "the strength as set");
  const items = await Promise.all(job.results.map((id) => get(`/api/library/${id}`)));
  const names = items.map((i) => `a lighthouse at dusk · ${i.seed}`);
  await strip.getByRole("button", { name: `Выбрать ${names[0]}` }).click();
  await strip.getByRole("button", { name: "Поставить и генерировать дальше" }).click();
  await layers(page).getByRole("button", { name: names[0], exact: true }).waitFor();
  assert.equal(await strip.getByRole("button", { name: /^Выбрать / }).count(), 1, "the strip stays open with the other");
  await strip.getByRole("button", { name: "Скрыть результаты" }).click();
  await strip.waitFor({ state: "detached" });

  // Both of the next run placed at once.
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await until(async () => (await strip.getByRole("button", { name: /^Выбрать / }).count()) === 2, "two more results");
  for (const b of await strip.getByRole("button", { name: /^Выбрать / }).all()) await b.click();
  await strip.getByRole("button", { name: "Поставить слоями: 2" }).click();
  await strip.waitFor({ state: "detached" });
  const placed = await recordWhere(project.doc, (r) => r.meta.layers.length === 4, "three results placed in all");
  assert.ok(placed.meta.layers.slice(1).every((l) => /^a lighthouse at dusk · \d+$/.test(l.name)));
  await assertAccessible(page);
  assertNoProblems(page);
});
