// The generate form's own tools against the stand-in engine: a control unit
// reaches the engine with its picture and its previewed map (the second
// preview from the server's cache), installs of a preprocessor and a kit
// followed in the form; Krea 2's creative controls and style references
// reach the run, with the control warnings on the job and the engine
// restart the pending Krea 2 node asks for; the edit mode reaches the run;
// the prompt assistant streams into the prompt with stop and undo, describes
// a picture, and says when its model is missing, with its install; the
// prompt history gives a sent prompt back.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePng } from "./png.mjs";
import { until, untilEngineOnline } from "./server.mjs";
import { assertAccessible, assertNoProblems, engineInput, enginePrompts as promptsOf, nodeClass, openStudio, startStudio } from "./webui.mjs";

// The system's own engine nodes as the engine lists them once installed.
const OWN_NODES = JSON.parse(readFileSync(new URL("../support/engine_standin/velmora_nodes.json", import.meta.url), "utf8"));

// The model files of SDXL with its union ControlNet, Krea 2 Turbo with its
// style-reference LoRA and FLUX.2 Klein 4B; the nodes of the SDXL control
// kit, two canny preprocessors and a depth one (whose weights are not
// there), the multi-reference edit node; of the system's own nodes the
// streaming text node, the Krea 2 steering node not loaded yet. The text
// outputs in the order the tests ask for them.
const SCENARIO = {
  step_delay: 0.2,
  steps: 4,
  models: {
    checkpoints: ["sd_xl_base_1.0.safetensors"],
    diffusion_models: ["krea2_turbo_fp8_scaled.safetensors", "flux-2-klein-4b.safetensors"],
    text_encoders: ["qwen3vl_4b_fp8_scaled.safetensors", "qwen_3_4b.safetensors"],
    vae: ["sdxl_vae.safetensors", "qwen_image_vae.safetensors", "flux2-vae.safetensors"],
    controlnet: ["controlnet-union-sdxl-promax.safetensors"],
    loras: ["krea2_style_reference.safetensors"],
  },
  catalogue: {
    SetUnionControlNetType: nodeClass("SetUnionControlNetType", ["CONTROL_NET"]),
    ControlNetApplyAdvanced: nodeClass("ControlNetApplyAdvanced", ["CONDITIONING", "CONDITIONING"]),
    Canny: nodeClass("Canny", ["IMAGE"]),
    CannyEdgePreprocessor: nodeClass("CannyEdgePreprocessor", ["IMAGE"]),
    DepthAnythingV2Preprocessor: nodeClass("DepthAnythingV2Preprocessor", ["IMAGE"]),
    ReferenceMultiLatent: nodeClass("ReferenceMultiLatent", ["CONDITIONING", "CONDITIONING", "LATENT"]),
    VelmoraTextGenerateStream: OWN_NODES.VelmoraTextGenerateStream,
  },
  texts: [
    // The style phrases of the two style references.
    "soft watercolour washes",
    "bold ink linework",
    // The improve that is stopped while it waits behind a picture.
    { partials: ["never"], text: "never shown" },
    // The improve that comes in.
    { partials: ["A red", "A red fox", "A red fox in deep snow"], text: '"A red fox in deep snow, soft light."' },
    // The pictures described: a file, then a library item.
    "A lighthouse on a cliff at dusk",
    "A harbour at night",
  ],
};
// The same engine without the assistant's model.
const NO_VL = { ...SCENARIO, models: { ...SCENARIO.models, text_encoders: ["qwen_3_4b.safetensors"] } };

const home = mkdtempSync(join(tmpdir(), "velmora-tools-"));
const scenarios = { full: join(home, "full.json"), noVl: join(home, "no_vl.json") };
writeFileSync(scenarios.full, JSON.stringify(SCENARIO));
writeFileSync(scenarios.noVl, JSON.stringify(NO_VL));
let studio, engine, server, browser;

before(async () => {
  studio = await startStudio({ scenario: scenarios.full });
  ({ engine, server, browser } = studio);
  await untilEngineOnline(server);
});
after(async () => {
  await studio?.stop();
  rmSync(home, { recursive: true, force: true });
});

// The graphs the engine ran, oldest first.
const enginePrompts = () => promptsOf(engine.url);
const nodesOf = (graph, cls) => Object.entries(graph).filter(([, n]) => n.class_type === cls);
// Whether the engine holds input file `name` (its subfolder, a slash, its file name).
const engineHas = async (name) => (await fetch(engineInput(engine.url, name))).ok;
const jobsOf = async () => (await (await fetch(server.base + "/api/jobs")).json()).jobs;
const picture = (rgb) => ({ name: "picture.png", mimeType: "image/png", buffer: makePng({ width: 64, height: 48, rgb }) });

async function openForm(name) {
  const page = await openStudio({ browser, server }, "/?view=generate");
  await page.getByRole("heading", { level: 1, name: "Генерация" }).waitFor();
  await page.getByRole("navigation", { name: "Сценарии" }).getByRole("button", { name: new RegExp(`^${name}`) }).click();
  const form = page.getByRole("form", { name });
  await form.waitFor();
  return { page, form };
}

// Sends the form and waits for its job to end; gives the job.
async function generate(page, form) {
  const before = new Set((await jobsOf()).map((j) => j.id));
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  let job;
  await until(async () => {
    job = (await jobsOf()).find((j) => !before.has(j.id) && ["done", "error", "cancelled"].includes(j.status));
    return job !== undefined;
  }, "the job to end");
  return job;
}

test("a control unit reaches the engine with its picture and its previewed map; the second preview comes from the cache", async () => {
  const { page, form } = await openForm("SDXL");
  const controls = form.getByRole("group", { name: "Контроль (ControlNet)" });
  await controls.getByRole("button", { name: "Добавить контроль" }).click();
  const unit = controls.getByRole("region", { name: "Контроль 1" });
  assert.equal(await unit.getByRole("combobox", { name: "Тип контроля" }).inputValue(), "canny");
  // Without its picture the unit is refused at itself, and nothing is sent.
  const sentBefore = (await enginePrompts()).length;
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await unit.getByRole("alert").filter({ hasText: "Выберите картинку или выключите контроль" }).waitFor();
  assert.equal((await enginePrompts()).length, sentBefore);

  await unit.getByLabel("Файл картинки: Контроль 1").setInputFiles(picture([200, 40, 40]));
  await unit.getByRole("img", { name: "Картинка: Контроль 1" }).waitFor();
  await unit.getByRole("button", { name: "Показать карту" }).click();
  await unit.getByRole("img", { name: "Карта контроля: Контроль 1" }).waitFor();
  await unit.getByText("Построена движком").waitFor();
  const preview = (await enginePrompts()).at(-1);
  assert.equal(nodesOf(preview, "Canny").length, 1);
  // The same map again: the server's cache answers, the engine runs nothing.
  await unit.getByRole("combobox", { name: "Препроцессор" }).selectOption("Canny");
  await unit.getByRole("button", { name: "Показать карту" }).click();
  await unit.getByText("Из кэша: препроцессор не запускался").waitFor();
  assert.equal((await enginePrompts()).length, sentBefore + 1);

  // A preprocessor whose weights are missing offers their download, which
  // the form then follows.
  await unit.getByRole("combobox", { name: "Тип контроля" }).selectOption("depth");
  const depth = unit.getByRole("combobox", { name: "Препроцессор" });
  assert.match(await depth.locator("option", { hasText: "Depth Anything V2" }).innerText(), /скачать 1,34 ГБ/);
  await depth.selectOption("DepthAnythingV2Preprocessor");
  await unit.getByRole("button", { name: /^Скачать препроцессор \(1,34 ГБ\)$/ }).click();
  await unit.getByText("depth-anything/Depth-Anything-V2-Large/depth_anything_v2_vitl.pth", { exact: true }).waitFor();
  await unit.getByRole("combobox", { name: "Тип контроля" }).selectOption("canny");
  await unit.getByRole("combobox", { name: "Препроцессор" }).selectOption("Canny");

  await unit.getByRole("spinbutton", { name: "Сила" }).fill("0.5");
  await unit.getByRole("spinbutton", { name: "Начало" }).fill("0.1");
  await unit.getByRole("spinbutton", { name: "Конец" }).fill("0.9");
  await assertAccessible(page);
  const job = await generate(page, form);
  assert.equal(job.status, "done", job.error ?? "");

  const ran = (await enginePrompts()).at(-1);
  const [[, apply]] = nodesOf(ran, "ControlNetApplyAdvanced");
  assert.deepEqual([apply.inputs.strength, apply.inputs.start_percent, apply.inputs.end_percent], [0.5, 0.1, 0.9]);
  // The picture went as the map the preview made (no preprocessor in the
  // run), under the name of its cache entry, and the engine holds it.
  assert.equal(nodesOf(ran, "Canny").length, 0);
  const loads = nodesOf(ran, "LoadImage").map(([, n]) => n.inputs.image);
  const map = loads.find((name) => name.split("/").pop().startsWith("velmora_cn_map_"));
  assert.ok(map, loads.join(", "));
  assert.ok(await engineHas(map), map);
  assertNoProblems(page);
});

test("Krea 2: creativity, sliders and two style references reach the run; the job shows its control warning, and the pending node offers the restart", async () => {
  const { page, form } = await openForm("Krea 2 Turbo");
  const krea = form.getByRole("group", { name: "Krea 2" });
  await krea.getByRole("combobox", { name: "Креативность" }).selectOption({ label: "Без добавок (Raw)" });
  await krea.getByRole("slider", { name: "Интенсивность" }).fill("40");
  await krea.getByRole("slider", { name: "Движение" }).fill("-80");
  for (const [n, rgb] of [[1, [10, 10, 200]], [2, [10, 200, 10]]]) {
    await krea.getByRole("button", { name: "Добавить референс стиля" }).click();
    await krea.getByRole("region", { name: `Референс стиля ${n}` }).getByLabel(`Файл картинки: Референс стиля ${n}`).setInputFiles(picture(rgb));
  }
  await krea.getByText("Не больше 2 референсов стиля").waitFor();
  // The kit's depth LoRA is not there: a unit offers its download, which the
  // form follows; the unit goes again before the picture is asked for.
  const controls = form.getByRole("group", { name: "Контроль (ControlNet)" });
  await controls.getByRole("button", { name: "Добавить контроль" }).click();
  const unit = controls.getByRole("region", { name: "Контроль 1" });
  await unit.getByText("Модель «Krea 2 Depth Control» ещё не скачана: она скачается перед генерацией.").waitFor();
  await unit.getByRole("button", { name: "Скачать модель (862 МБ)" }).click();
  await controls.getByText("krea2_depth_control_lora.safetensors", { exact: true }).waitFor();
  await unit.getByRole("button", { name: "Убрать: Контроль 1" }).click();
  assert.equal(await krea.getByRole("button", { name: "Добавить референс стиля" }).count(), 0);
  const second = krea.getByRole("region", { name: "Референс стиля 2" });
  assert.equal(await second.getByRole("spinbutton", { name: "Сила" }).inputValue(), "0.7");
  await second.getByRole("spinbutton", { name: "Сила" }).fill("1");
  await assertAccessible(page);
  const job = await generate(page, form);
  assert.equal(job.status, "done", job.error ?? "");

  // The prompt took the style references' phrases, and, without the
  // steering node, the sliders' cue phrase.
  const ran = (await enginePrompts()).at(-1);
  assert.match(ran.pos.inputs.text, /soft watercolour washes/);
  assert.match(ran.pos.inputs.text, /bold ink linework/);
  assert.match(ran.pos.inputs.text, /high contrast, bold dramatic lighting.*still calm balanced static pose/);
  const [item] = (await (await fetch(`${server.base}/api/library?limit=1`)).json()).items;
  const full = await (await fetch(`${server.base}/api/library/${item.id}`)).json();
  assert.deepEqual(full.params.krea, { intensity: 40, complexity: 0, movement: -80, creativity: "raw", random_mode: false });
  assert.deepEqual(
    full.params.controls.map((c) => [c.type, c.strength]),
    [["style_ref", 0.7], ["style_ref", 1]],
  );
  // The style references could not be wired without the engine's encoder,
  // and the job card says so.
  const card = page.getByRole("article").filter({ hasText: "Krea 2 Turbo" }).first();
  await card.getByText("Style Reference: отсутствует узел TextEncodeQwenImageEdit").waitFor();
  const restart = krea.getByRole("status").filter({ hasText: "Узел Krea 2 загрузится после перезапуска движка" });
  await restart.getByRole("button", { name: "Перезапустить движок" }).waitFor();
  assertNoProblems(page);
});

test("the edit mode is offered where the preset edits by the picture, and reaches the run", async () => {
  const sdxl = await openForm("SDXL");
  assert.equal(await sdxl.form.getByRole("checkbox", { name: /Режим редактирования/ }).count(), 0);
  await sdxl.page.close();
  const { page, form } = await openForm("FLUX.2 Klein 4B");
  await form.getByRole("checkbox", { name: /Режим редактирования/ }).check();
  await assertAccessible(page);
  const job = await generate(page, form);
  assert.equal(job.status, "done", job.error ?? "");
  const ran = (await enginePrompts()).at(-1);
  assert.deepEqual(nodesOf(ran, "ReferenceMultiLatent").map(([id]) => id), ["edit_ref"]);
  assertNoProblems(page);
});

test("the assistant streams into the prompt: stopped, the prompt comes back; finished, it can be undone once; a picture is described", async () => {
  const { page, form } = await openForm("SDXL");
  const prompt = form.getByRole("textbox", { name: "Запрос" });
  const tools = form.getByRole("group", { name: "Помощник запроса" });
  // Pictures in the engine's queue keep the assistant's graph waiting.
  await prompt.fill("лиса в снегу");
  await form.getByRole("spinbutton", { name: "Количество" }).fill("4");
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await until(async () => (await jobsOf()).some((j) => j.status === "running"), "the pictures running");
  await tools.getByRole("button", { name: "Улучшить" }).click();
  await tools.getByRole("button", { name: "Улучшение…" }).waitFor();
  await tools.getByRole("button", { name: "Остановить" }).click();
  await tools.getByRole("button", { name: "Улучшить" }).waitFor();
  assert.equal(await prompt.inputValue(), "лиса в снегу");
  assert.equal(await tools.getByRole("button", { name: "Вернуть прежний запрос" }).count(), 0);
  // The stopped graph still runs on the engine, after the picture.
  await until(async () => (await enginePrompts()).some((g) => nodesOf(g, "VelmoraTextGenerateStream").length > 0 && g["3"].inputs.prompt === "лиса в снегу"), "the stopped graph");

  // Every text the field showed while the answer came in.
  await prompt.evaluate((field) => {
    window.__seen = [];
    const look = () => {
      if (window.__seen.at(-1) !== field.value) window.__seen.push(field.value);
      requestAnimationFrame(look);
    };
    look();
  });
  await tools.getByRole("button", { name: "Улучшить" }).click();
  await until(async () => (await prompt.inputValue()) === "A red fox in deep snow, soft light.", "the final text in the prompt");
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.every((s) => ["лиса в снегу", "A red", "A red fox", "A red fox in deep snow", "A red fox in deep snow, soft light."].includes(s)), seen.join(" | "));
  const sent = (await enginePrompts()).at(-1)["3"].inputs;
  assert.equal(sent.do_sample, true);
  await tools.getByRole("button", { name: "Вернуть прежний запрос" }).click();
  assert.equal(await prompt.inputValue(), "лиса в снегу");
  assert.equal(await tools.getByRole("button", { name: "Вернуть прежний запрос" }).count(), 0);

  // A picture described becomes the prompt.
  await tools.getByRole("button", { name: "Описать картинку" }).click();
  const dialog = page.getByRole("dialog", { name: "Описать картинку" });
  await dialog.getByLabel("Файл картинки для описания").setInputFiles(picture([120, 90, 30]));
  await dialog.waitFor({ state: "detached" });
  assert.equal(await prompt.inputValue(), "A lighthouse on a cliff at dusk");
  assert.equal(nodesOf((await enginePrompts()).at(-1), "LoadImage").length, 1);
  // A link to this PC is refused in the page's words, in the dialog; a
  // library item is described.
  await tools.getByRole("button", { name: "Описать картинку" }).click();
  await dialog.getByRole("textbox", { name: "Ссылка на картинку" }).fill(`${server.base}/api/library`);
  await dialog.getByRole("button", { name: "Описать по ссылке" }).click();
  await dialog.getByRole("alert").filter({ hasText: "Ссылка ведёт на запрещённый адрес" }).waitFor();
  await dialog.getByRole("button", { name: "Из библиотеки" }).click();
  await page.getByRole("dialog", { name: "Выбор из библиотеки" }).getByRole("listitem").first().getByRole("button").click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await prompt.inputValue(), "A harbour at night");
  await assertAccessible(page);
  assertNoProblems(page, 403);
});

test("the prompt history gives a sent prompt back with one click, found by its words", async () => {
  const { page, form } = await openForm("SDXL");
  const prompt = form.getByRole("textbox", { name: "Запрос" });
  for (const text of ["a blue heron at dawn", "a castle in the fog"]) {
    await prompt.fill(text);
    await generate(page, form);
  }
  await prompt.fill("");
  await form.getByRole("button", { name: "История запросов" }).click();
  const dialog = page.getByRole("dialog", { name: "История запросов" });
  const entries = dialog.getByRole("listitem");
  // The list shows once the dialog has read the history.
  await entries.nth(1).waitFor();
  assert.deepEqual((await entries.allInnerTexts()).slice(0, 2), ["a castle in the fog", "a blue heron at dawn"]);
  await dialog.getByRole("searchbox", { name: "Поиск по истории" }).fill("HERON dawn");
  assert.deepEqual(await entries.allInnerTexts(), ["a blue heron at dawn"]);
  await assertAccessible(page);
  await dialog.getByRole("button", { name: "a blue heron at dawn" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await prompt.inputValue(), "a blue heron at dawn");
  assertNoProblems(page);
});

test("without its model the assistant says so in the page's words, pointing to the model's install beside it", async () => {
  await engine.stop();
  await engine.start({ scenario: scenarios.noVl });
  await untilEngineOnline(server, "the engine back");
  const { page, form } = await openForm("SDXL");
  await form.getByRole("textbox", { name: "Запрос" }).fill("a fox");
  const tools = form.getByRole("group", { name: "Помощник запроса" });
  await tools.getByRole("button", { name: "Улучшить" }).click();
  await form.getByRole("alert").filter({ hasText: "Сначала скачайте модель Qwen3-VL 4B: кнопка «Скачать модель Qwen3-VL 4B» рядом с помощником" }).waitFor();
  assert.equal(await form.getByRole("textbox", { name: "Запрос" }).inputValue(), "a fox");
  // Its install beside it, with the download followed.
  await form.getByText("Помощник работает на локальной модели Qwen3-VL 4B, она ещё не скачана (5,24 ГБ)").waitFor();
  await form.getByRole("button", { name: "Скачать модель Qwen3-VL 4B (5,24 ГБ)" }).click();
  await form.getByText("qwen3vl_4b_fp8_scaled.safetensors", { exact: true }).waitFor();
  await assertAccessible(page);
  assertNoProblems(page, 422);
});
