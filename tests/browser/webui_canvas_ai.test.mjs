// Generation and fast mode on the canvas, against the stand-in engine: the
// generate form beside the canvas sends the visible layers at the frame's
// size with the painted mask, its denoise following the canvas; a result
// chosen from the strip becomes a layer (one undo step) and stays in the
// library; "Open on canvas" from the library; fast mode's state and
// refusal, ideas shown as they come and one kept; the live brush, with a
// frame another device's newer one superseded.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { until, untilEngineOnline } from "./server.mjs";
import { makePng } from "./png.mjs";
import { assertAccessible, assertNoProblems, engineInput as inputOf, enginePrompts as promptsOf, inpaintWorkflow, openStudio, pixelsOf, pngHeader, startStudio, strokeOver } from "./webui.mjs";

const home = mkdtempSync(join(tmpdir(), "velmora-canvas-ai-"));
// The engine's model folders, on this PC.
const folders = Object.fromEntries(["checkpoints", "loras", "vae", "vae_approx"].map((kind) => [kind, join(home, "models", kind)]));
for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true });

// A saved inpainting workflow whose sampler's own denoise is 0.6, and the
// fast-mode models of the default preset (not those of "lcm").
const SCENARIO = {
  folder_paths: Object.fromEntries(Object.entries(folders).map(([kind, dir]) => [kind, [[dir], [".safetensors"]]])),
  step_delay: 0.4,
  steps: 3,
  models: {
    checkpoints: ["sd_xl_base_1.0.safetensors", "v1-5-pruned-emaonly.safetensors"],
    loras: ["Hyper-SD15-2steps-lora.safetensors"],
    vae: ["sdxl_vae.safetensors"],
    vae_approx: ["taesd_decoder.safetensors", "taesd_encoder.safetensors"],
  },
  userdata: {
    "workflows/Repaint.json": inpaintWorkflow({ image: "canvas.png", title: "Canvas", denoise: 0.6, prefix: "repaint" }),
  },
};

// The model hub: every file is HUB_BYTES bytes, but SD-Turbo's, which it
// refuses; the files asked for are kept.
const HUB_BYTES = 30000;
const asked = [];
const hub = createServer((req, res) => {
  asked.push(req.url);
  if (req.url.includes("sd_turbo")) return void res.writeHead(404).end();
  res.writeHead(200, { "Content-Length": HUB_BYTES, "Content-Type": "application/octet-stream" }).end(Buffer.alloc(HUB_BYTES, 5));
});

let studio, engine, server, browser;

before(async () => {
  const scenario = join(home, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  await new Promise((resolve) => hub.listen(0, "127.0.0.1", resolve));
  studio = await startStudio({ scenario, env: { VELMORA_HF_URL: `http://127.0.0.1:${hub.address().port}` } });
  ({ engine, server, browser } = studio);
  await untilEngineOnline(server, "the engine online");
});
after(async () => {
  await studio?.stop();
  hub.close();
  rmSync(home, { recursive: true, force: true });
});

const get = async (path) => (await fetch(server.base + path)).json();
const jobsOf = async () => (await get("/api/jobs")).jobs;
const enginePrompts = () => promptsOf(engine.url);
const engineInput = (name) => inputOf(engine.url, name);

// A new project of `w` × `h` made on the start screen; its canvas opens.
async function newCanvas(name, w, h) {
  const page = await openStudio({ browser, server }, "/");
  const form = page.getByRole("form", { name: "Новый проект" });
  await form.getByRole("textbox", { name: "Название" }).fill(name);
  await form.getByRole("combobox", { name: "Размер холста" }).selectOption({ label: "Свой размер" });
  await form.getByRole("spinbutton", { name: "Ширина" }).fill(String(w));
  await form.getByRole("spinbutton", { name: "Высота" }).fill(String(h));
  await form.getByRole("button", { name: "Создать" }).click();
  await page.getByRole("img", { name: `Холст проекта ${name}` }).waitFor();
  return page;
}

// A stroke across the drawing from (x0, y0) to (x1, y1), in shares of its frame.
async function stroke(page, name, [x0, y0], [x1, y1]) {
  await page.getByRole("button", { name: "Вписать" }).click();
  // The frame is fitted into the drawing area with the frame's aspect.
  await strokeOver(page, page.getByRole("img", { name: `Холст проекта ${name}` }), [[x0, y0], [x1, y1]], 12);
}

const layers = (page) => page.getByRole("region", { name: "Слои" });

test("the form beside the canvas sends the frame and the painted mask; a result becomes a layer in one undo step", async () => {
  const page = await newCanvas("Harbour", 640, 480);
  const panel = page.getByRole("region", { name: "Генерация по холсту" });
  await panel.getByRole("combobox", { name: "Сценарий" }).selectOption({ label: "Repaint" });
  const form = panel.getByRole("form", { name: "Repaint" });
  const denoise = form.getByRole("spinbutton", { name: "Сила изменения" });
  // An empty canvas: nothing to keep, denoise 1; once painted, the workflow's own.
  await until(async () => (await denoise.inputValue()) === "1", "denoise 1 over the empty canvas");
  await stroke(page, "Harbour", [0.1, 0.1], [0.3, 0.2]);
  await until(async () => (await denoise.inputValue()) === "0.6", "the workflow's denoise over a painting");
  await page.getByRole("radio", { name: "Кисть маски" }).click();
  await stroke(page, "Harbour", [0.2, 0.5], [0.8, 0.5]);
  await form.getByRole("textbox", { name: "Запрос" }).fill("a lighthouse");
  await assertAccessible(page);

  const before = (await jobsOf()).length;
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await until(async () => (await jobsOf()).length > before && (await jobsOf())[0].status === "done", "the job");
  const sent = (await enginePrompts()).at(-1);
  const loader = Object.values(sent).find((n) => n.class_type === "LoadImage");
  const input = engineInput(loader.inputs.image);
  assert.deepEqual(await pngHeader(input), { width: 640, height: 480, colourType: 6 }, "an RGBA picture of the frame's size");
  // Repaint (alpha 0) along the mask's stroke, keep (255) in a corner.
  assert.deepEqual((await pixelsOf(page, input, [[320, 240], [5, 470]])).map((p) => p[3]), [0, 255]);
  assert.equal(sent[Object.keys(sent).find((k) => sent[k].class_type === "KSampler")].inputs.denoise, 0.6);

  // The result comes into the strip over the canvas; chosen and placed, it
  // is a layer named from its prompt and its seed.
  const [job] = await jobsOf();
  const item = await get(`/api/library/${job.results[0]}`);
  const name = `a lighthouse · ${item.seed}`;
  const strip = page.getByRole("region", { name: "Результаты генерации" });
  await strip.getByRole("button", { name: `Выбрать ${name}` }).click();
  await strip.getByRole("button", { name: "Поставить слоями: 1" }).click();
  await layers(page).getByText(name).waitFor();
  await strip.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Отменить", exact: true }).click();
  await layers(page).getByText(name).waitFor({ state: "detached" });
  await layers(page).getByText("Слой 1").waitFor();
  const library = await get("/api/library?limit=50");
  assert.ok(library.items.some((i) => i.id === job.results[0]), "the result is in the library");
  assertNoProblems(page);
});

test("a library picture opens on the canvas: in the project open last as a layer, or in a new project of its size", async () => {
  const form = new FormData();
  form.append("file", new Blob([makePng({ width: 320, height: 200, rgb: [30, 160, 90] })], { type: "image/png" }), "meadow.png");
  const item = await (await fetch(server.base + "/api/library/upload", { method: "POST", body: form })).json();
  const page = await newCanvas("Sketchbook", 512, 512);
  const sketchbook = new URL(page.url()).searchParams.get("project");
  await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Библиотека" }).click();
  await page.getByRole("gridcell", { name: "meadow.png" }).click();
  const view = page.getByRole("dialog", { name: "Загружено" });
  await view.getByRole("button", { name: "Открыть на холсте" }).click();
  await view.getByRole("button", { name: "В «Sketchbook» слоем" }).click();
  await page.getByRole("img", { name: "Холст проекта Sketchbook" }).waitFor();
  await layers(page).getByRole("button", { name: "Картинка", exact: true }).waitFor();

  await page.goBack();
  await page.getByRole("gridcell", { name: "meadow.png" }).click();
  await view.getByRole("button", { name: "Открыть на холсте" }).click();
  await view.getByRole("button", { name: "В новый проект" }).click();
  await page.waitForURL((url) => url.searchParams.has("project") && url.searchParams.get("project") !== sketchbook);
  const pid = new URL(page.url()).searchParams.get("project");
  await layers(page).getByRole("button", { name: "Картинка", exact: true }).waitFor();
  const made = (await get("/api/projects")).find((p) => p.id === pid);
  assert.deepEqual([made.width, made.height], [item.width, item.height]);
  assertNoProblems(page);
});

test("fast mode: its state, ideas shown as they come and one kept into the library and onto the canvas, warm-up and free, a refusal and a refused download told", async () => {
  const page = await newCanvas("Ideas", 512, 512);
  const fast = page.getByRole("region", { name: "Быстрый режим" });
  await fast.getByText("Готов: SD 1.5 · Hyper-SD").waitFor();
  await stroke(page, "Ideas", [0.2, 0.2], [0.7, 0.6]);
  await fast.getByRole("textbox", { name: "Запрос" }).fill("a red kite");
  await fast.getByRole("spinbutton", { name: "Сколько идей" }).fill("2");
  await fast.getByRole("button", { name: "Набросать идеи" }).click();
  const list = fast.getByRole("list", { name: "Идеи" });
  await list.getByRole("img", { name: "Идея 2" }).waitFor();
  const job = (await jobsOf()).find((j) => j.ephemeral);
  assert.equal(job.total, 2);
  await assertAccessible(page);

  const before = (await get("/api/library?limit=200")).items.length;
  await list.getByRole("button", { name: "Оставить идею 1" }).click();
  await list.getByText("В библиотеке и на холсте").waitFor();
  await layers(page).getByText("Идея 1").waitFor();
  assert.equal((await get("/api/library?limit=200")).items.length, before + 1);

  await fast.getByRole("button", { name: "Прогреть" }).click();
  await fast.getByText(/^Прогрет за \d+(,\d+)? с$/).waitFor();
  const free = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/fast/free");
  await fast.getByRole("button", { name: "Освободить память" }).click();
  assert.equal((await free).status(), 200);

  // Another PC's engine: the refusal in the server's own words.
  await page.route("**/api/fast/install", (route) =>
    route.fulfill({ status: 409, contentType: "application/json", body: JSON.stringify({ detail: "Движок генерации запущен на другом компьютере — установите модели там" }) }));
  await fast.getByRole("combobox", { name: "Набор моделей" }).selectOption({ label: "SD-Turbo · не установлен" });
  await fast.getByRole("button", { name: "Установить «SD-Turbo»" }).click();
  await fast.getByRole("alert").getByText("Движок генерации запущен на другом компьютере — установите модели там").waitFor();
  // The hub refuses SD-Turbo's file: the page says so by the failure's
  // kind, the HTTP status behind Details.
  await page.unroute("**/api/fast/install");
  await fast.getByRole("button", { name: "Установить «SD-Turbo»" }).click();
  const files = fast.getByRole("list", { name: "Загрузка моделей быстрого режима" });
  const turbo = files.getByRole("listitem").filter({ hasText: "sd_turbo.safetensors" });
  await turbo.getByText("Не удалось скачать sd_turbo.safetensors: сервер отказал в загрузке").waitFor();
  await turbo.getByText("Подробности").click();
  await turbo.getByText("HTTP 404").waitFor();
  // Installing "lcm" fetches its one missing file from the configured hub,
  // each file's progress following "fast_download".
  await fast.getByRole("combobox", { name: "Набор моделей" }).selectOption({ label: "SD 1.5 · LCM · не установлен" });
  await fast.getByRole("button", { name: "Установить «SD 1.5 · LCM»" }).click();
  await files.getByRole("listitem").filter({ hasText: "lcm-lora-sdv1-5.safetensors" }).getByText("готово").waitFor();
  assert.deepEqual(asked, ["/stabilityai/sd-turbo/resolve/main/sd_turbo.safetensors", "/latent-consistency/lcm-lora-sdv1-5/resolve/main/pytorch_lora_weights.safetensors"]);

  // Back to the installed preset, which the next test uses.
  await fast.getByRole("combobox", { name: "Набор моделей" }).selectOption({ label: "SD 1.5 · Hyper-SD" });
  await fast.getByText("Готов: SD 1.5 · Hyper-SD").waitFor();
  assertNoProblems(page, 409);
});

test("the live brush draws each stroke's answer with its time; a frame a newer one superseded is told", async () => {
  const page = await newCanvas("Live", 512, 512);
  const live = page.getByRole("region", { name: "Быстрый режим" });
  await live.getByRole("checkbox", { name: "Перерисовывать мазки на лету" }).check();
  await stroke(page, "Live", [0.2, 0.2], [0.6, 0.3]);
  await live.getByText(/^Кадр: \d+ мс$/).waitFor();
  const ms = (await get("/api/fast")).live_ms;
  assert.ok(ms > 0);

  // Another device's frame runs; this page's frame waits behind it, and a
  // newer frame of that device supersedes it: 204.
  const frame = () => {
    const parts = new FormData();
    parts.append("image", new Blob([makePng({ width: 64, height: 64 })], { type: "image/png" }), "f.png");
    parts.append("mask", new Blob([makePng({ width: 64, height: 64, rgb: [255, 255, 255] })], { type: "image/png" }), "m.png");
    return fetch(server.base + "/api/fast/live", { method: "POST", body: parts });
  };
  const first = frame();
  await until(async () => (await (await fetch(engine.url + "/queue")).json()).queue_running.length > 0, "the other device's frame running");
  const waiting = page.waitForRequest((r) => r.url().endsWith("/api/fast/live"));
  await stroke(page, "Live", [0.3, 0.6], [0.7, 0.7]);
  await waiting;
  await live.getByText("Кадр рисуется…").waitFor();
  // Give this page's frame its place in the line before the newer one comes.
  await new Promise((r) => setTimeout(r, 500));
  const newer = frame();
  assert.equal((await first).status, 200);
  await live.getByText("Кадр заменён более новым").waitFor();
  assert.equal((await newer).status, 200);
  assertNoProblems(page);
});
