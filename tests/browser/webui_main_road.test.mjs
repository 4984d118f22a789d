// The web UI's main road against the stand-in engine: a prompt alone makes a
// picture on the generate screen, followed in the queue to its result and
// used again from the library; a picture with a painted mask reaches the
// engine; refusals (a slot without its picture, the engine gone mid-job, the
// server restarted) are shown where the person acts; a prompt holding HTML
// stays text; the keyboard alone makes a picture.
//
// The server runs here rather than through webui.mjs: it is stopped and
// started again on the same port and data folder.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, launchBrowser, startEngine, startServer, until, untilEngineOnline } from "./server.mjs";
import { makePng } from "./png.mjs";
import { assertAccessible, assertNoProblems, engineInput as inputOf, enginePrompts as promptsOf, inpaintWorkflow, openStudio, pixelsOf, pngHeader, strokeOver } from "./webui.mjs";

// An inpainting workflow saved in the engine (its picture's mask feeds the
// encoder), and one that needs a node class the engine lacks.
const SCENARIO = {
  step_delay: 0.25,
  steps: 4,
  userdata: {
    "workflows/Inpaint.json": inpaintWorkflow({ image: "photo.png", title: "Photo", denoise: 1, prefix: "inpaint" }),
    "workflows/Custom nodes.json": {
      1: { class_type: "FancyUpscaler", inputs: {} },
      2: { class_type: "SaveImage", inputs: { images: ["1", 0], filename_prefix: "x" } },
    },
  },
};

// The same engine whose sampler fails, as an engine out of memory does.
const FAILING = { ...SCENARIO, failure: { node: "KSampler", exception_message: "CUDA out of memory. Tried to allocate 2.00 GiB", exception_type: "torch.OutOfMemoryError" } };

const home = mkdtempSync(join(tmpdir(), "velmora-road-"));
const scenarios = { working: join(home, "working.json"), failing: join(home, "failing.json") };
writeFileSync(scenarios.working, JSON.stringify(SCENARIO));
writeFileSync(scenarios.failing, JSON.stringify(FAILING));
let serverPort, engine, server, browser;

// The server, on the same port and data folder each time it starts.
async function serverUp() {
  server = await startServer({ engineUrl: engine.url, port: serverPort, dataDir: join(home, "data") });
  await untilEngineOnline(server);
}

before(async () => {
  serverPort = await freePort();
  engine = await startEngine({ scenario: scenarios.working });
  await serverUp();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await engine?.stop();
  rmSync(home, { recursive: true, force: true });
});

const jobsOf = async () => (await (await fetch(server.base + "/api/jobs")).json()).jobs;
// The prompts the engine received, newest last, and the input pictures it holds.
const enginePrompts = () => promptsOf(engine.url);
const engineInput = (name) => inputOf(engine.url, name);

async function openGenerate(path = "/?view=generate") {
  const page = await openStudio({ browser, server }, path);
  await page.getByRole("heading", { level: 1, name: "Генерация" }).waitFor();
  return page;
}

async function chooseWorkflow(page, name) {
  await page.getByRole("navigation", { name: "Сценарии" }).getByRole("button", { name: new RegExp(`^${name}`) }).click();
  await page.getByRole("form", { name }).waitFor();
  return page.getByRole("form", { name });
}

test("a prompt alone makes a picture: followed to its result, kept in the queue, used again from the library", async () => {
  const page = await openGenerate();
  const list = page.getByRole("navigation", { name: "Сценарии" });
  await list.getByRole("button", { name: "SDXL Готов" }).waitFor();
  await list.getByRole("button", { name: "Custom nodes Не хватает узлов" }).waitFor();
  const form = await chooseWorkflow(page, "SDXL");
  // A blank canvas at the preset's own size, and denoise at 1.
  assert.equal(await form.getByRole("combobox", { name: "Размер холста" }).inputValue(), "1024 × 1024");
  assert.equal(await form.getByRole("spinbutton", { name: "Сила изменения" }).inputValue(), "1");
  await form.getByRole("spinbutton", { name: "Сид" }).fill("1234");
  await form.getByRole("textbox", { name: "Запрос" }).fill("a red fox in the snow");
  await assertAccessible(page);
  // What the page shows while the job runs, however fast it runs: every
  // render is looked at.
  await page.evaluate(() => {
    window.__seen = new Set();
    const look = () => {
      const card = [...document.querySelectorAll("article")].find((a) => a.getAttribute("aria-labelledby")?.startsWith("job-"));
      if (!card) return;
      if (card.querySelector('progress[aria-label="Ход: SDXL"]')) window.__seen.add("progress");
      if (/Текущий прогон: \d+ %/.test(card.textContent)) window.__seen.add("step");
      if (/Узел \S+/.test(card.textContent)) window.__seen.add("node");
      if (card.querySelector('img[alt="Предпросмотр: SDXL"]')?.src.startsWith("data:image/")) window.__seen.add("preview");
      if (document.querySelector('[aria-label="Состояние студии"]')?.textContent.includes("Задания · 1")) window.__seen.add("counted");
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await form.getByRole("button", { name: "Сгенерировать" }).click();

  // Progress with step and node, and the preview, while it runs; the status
  // strip counts it; then its picture.
  // The job beside the form, named by its prompt, then its picture large.
  const results = page.getByRole("region", { name: "Результаты" });
  const card = results.getByRole("article", { name: "a red fox in the snow" });
  await results.getByRole("img", { name: "Результат: a red fox in the snow" }).waitFor();
  await card.getByText("Готово", { exact: true }).waitFor();

  assert.deepEqual((await page.evaluate(() => [...window.__seen])).sort(), ["counted", "node", "preview", "progress", "step"]);
  const [job] = await jobsOf();
  assert.equal(job.status, "done");
  assert.equal(job.results.length, 1);
  const sent = (await enginePrompts()).at(-1);
  const texts = Object.values(sent).filter((n) => n.class_type === "CLIPTextEncode").map((n) => n.inputs.text);
  assert.ok(texts.includes("a red fox in the snow"), texts.join(" | "));
  const canvas = Object.values(sent).find((n) => n.class_type === "LoadImage");
  const header = await pngHeader(engineInput(canvas.inputs.image));
  assert.deepEqual([header.width, header.height], [1024, 1024]);

  // The queue shows the same job; so does a second tab.
  await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Очередь" }).click();
  await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
  await page.getByRole("article", { name: "a red fox in the snow" }).getByText("Готово", { exact: true }).waitFor();
  await assertAccessible(page);
  const second = await openStudio({ browser, server }, "/?view=queue");
  await second.getByRole("article", { name: "a red fox in the snow" }).getByRole("img", { name: "Результат 1: SDXL" }).waitFor();
  assertNoProblems(second);

  // The values are kept: the form comes back with them after a reload.
  await page.goto(server.base + "/?view=generate");
  const again = page.getByRole("form", { name: "SDXL" });
  assert.equal(await again.getByRole("textbox", { name: "Запрос" }).inputValue(), "a red fox in the snow");
  assert.equal(await again.getByRole("spinbutton", { name: "Сид" }).inputValue(), "1234");

  // "Use again" from the library refills the form with the picture's values.
  await again.getByRole("textbox", { name: "Запрос" }).fill("something else");
  await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Библиотека" }).click();
  await page.getByRole("gridcell", { name: "a red fox in the snow" }).click();
  await page.getByRole("button", { name: "Использовать снова" }).click();
  await page.getByRole("heading", { level: 1, name: "Генерация" }).waitFor();
  await until(async () => (await page.getByRole("form", { name: "SDXL" }).getByRole("textbox", { name: "Запрос" }).inputValue()) === "a red fox in the snow", "the form refilled");
  assert.equal(new URL(page.url()).searchParams.get("view"), "generate");
  assertNoProblems(page);
});

test("a picture with a painted mask reaches the engine as one picture with the mask in its alpha", async () => {
  const page = await openGenerate();
  const form = await chooseWorkflow(page, "Inpaint");
  // Without its picture the server refuses the slot, and the refusal shows
  // there in the page's words, the server's behind Details.
  await form.getByRole("textbox", { name: "Запрос" }).fill("a hat");
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  const slot = form.getByRole("region", { name: "Photo" });
  const refusal = slot.getByRole("alert");
  await refusal.getByText("«Photo»: нужна картинка с холста").waitFor();
  await refusal.getByText("Подробности").click();
  await refusal.getByText("“Photo” needs an image from the canvas").waitFor();
  assert.equal(await form.getByRole("textbox", { name: "Запрос" }).inputValue(), "a hat");
  await assertAccessible(page);

  // A 200 × 100 picture from a file, a stroke of the brush across its middle.
  const picture = makePng({ width: 200, height: 100, rgb: [0x30, 0x60, 0xc0] });
  await slot.getByLabel("Выбрать файл").setInputFiles({ name: "photo.png", mimeType: "image/png", buffer: picture });
  const mask = slot.getByRole("img", { name: "Маска: Photo" });
  await mask.waitFor();
  assert.equal(await slot.getByRole("alert").count(), 0);
  await mask.scrollIntoViewIfNeeded();
  await strokeOver(page, mask, [[0.2, 0.5], [0.8, 0.5]]);
  const before = (await jobsOf()).length;
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await until(async () => (await jobsOf()).length > before && (await jobsOf())[0].status === "done", "the inpainting job");

  const sent = (await enginePrompts()).at(-1);
  const loader = Object.values(sent).find((n) => n.class_type === "LoadImage");
  const header = await pngHeader(engineInput(loader.inputs.image));
  assert.deepEqual(header, { width: 200, height: 100, colourType: 6 }, "an RGBA picture of the picture's size");
  // Alpha 0 (repaint) along the stroke, 255 (keep) at the corners.
  const alpha = (await pixelsOf(page, engineInput(loader.inputs.image), [[100, 50], [2, 2]])).map((p) => p[3]);
  assert.deepEqual(alpha, [0, 255]);
  assertNoProblems(page, 422);
});

test("a number out of its limits is refused at its field and the form keeps its values", async () => {
  const page = await openGenerate();
  const form = await chooseWorkflow(page, "SDXL");
  await form.getByRole("textbox", { name: "Запрос" }).fill("kept prompt");
  const steps = form.getByRole("spinbutton", { name: "Шаги" });
  await steps.fill("0");
  const before = (await jobsOf()).length;
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await form.getByRole("alert").getByText("Не меньше 1").waitFor();
  assert.equal(await steps.getAttribute("aria-invalid"), "true");
  assert.equal(await form.getByRole("textbox", { name: "Запрос" }).inputValue(), "kept prompt");
  assert.equal((await jobsOf()).length, before, "nothing was sent");
  await steps.fill("20");
  assert.equal(await form.getByRole("alert").count(), 0);
  assertNoProblems(page);
});

test("a prompt holding HTML and script is shown as text and no script runs", async () => {
  const page = await openGenerate();
  const form = await chooseWorkflow(page, "SDXL");
  const prompt = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>bold</b>`;
  await form.getByRole("textbox", { name: "Запрос" }).fill(prompt);
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await page.getByRole("region", { name: "Последнее задание" }).getByRole("article", { name: prompt }).getByText("Готово", { exact: true }).waitFor();
  const texts = Object.values((await enginePrompts()).at(-1)).filter((n) => n.class_type === "CLIPTextEncode").map((n) => n.inputs.text);
  assert.ok(texts.includes(prompt), texts.join(" | "));
  await page.reload();
  assert.equal(await page.getByRole("form", { name: "SDXL" }).getByRole("textbox", { name: "Запрос" }).inputValue(), prompt);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("b", { hasText: "bold" }).count(), 0);
  assertNoProblems(page);
});

test("by keyboard alone: Tab to the prompt, type, Ctrl+Enter generates", async () => {
  const page = await openGenerate();
  const form = page.getByRole("form", { name: "SDXL" });
  await form.waitFor();
  const prompt = form.getByRole("textbox", { name: "Запрос" });
  for (let i = 0; i < 40 && !(await prompt.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
  assert.ok(await prompt.evaluate((el) => el === document.activeElement), "Tab reaches the prompt");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("typed by keyboard");
  const before = (await jobsOf()).length;
  await page.keyboard.press("Control+Enter");
  await page.getByRole("region", { name: "Последнее задание" }).getByRole("article", { name: "typed by keyboard" }).getByText("Готово", { exact: true }).waitFor();
  const jobs = await jobsOf();
  assert.equal(jobs.length, before + 1);
  const texts = Object.values((await enginePrompts()).at(-1)).filter((n) => n.class_type === "CLIPTextEncode").map((n) => n.inputs.text);
  assert.ok(texts.includes("typed by keyboard"), texts.join(" | "));
  assertNoProblems(page);
});

// A generate request sent beside the page, with a 1 × 1 canvas.
async function generateAside(prompt, count = 1) {
  const f = new FormData();
  f.append("payload", JSON.stringify({ workflow_id: "builtin:sdxl", values: { prompt, denoise: 1 }, count }));
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4//8/AAX+Av4N70a4AAAAAElFTkSuQmCC", "base64");
  f.append("image:canvas", new Blob([png], { type: "image/png" }), "c.png");
  const answer = await fetch(server.base + "/api/generate", { method: "POST", body: f });
  assert.equal(answer.status, 200);
  return (await answer.json()).id;
}

test("engine failures in its own words, with the details behind a click; a restarted server's queue comes back by itself", async () => {
  const page = await openStudio({ browser, server }, "/?view=queue");
  await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
  const jobCard = (id) => page.locator(`article[aria-labelledby="job-${id}"]`);

  // The engine goes away mid-job and comes back without it.
  const lost = await generateAside("lost", 16);
  await jobCard(lost).getByText("Выполняется", { exact: true }).waitFor();
  await jobCard(lost).getByRole("button", { name: "Отменить" }).waitFor();
  await engine.stop();
  await page.getByRole("region", { name: "Состояние студии" }).getByText("Нет связи с движком генерации").waitFor();
  await engine.start({ scenario: scenarios.failing });
  await jobCard(lost).getByText("Ошибка", { exact: true }).waitFor();
  const lostJob = (await jobsOf()).find((j) => j.id === lost);
  assert.ok(lostJob.error);
  assert.equal(await jobCard(lost).getByRole("alert").locator("p").textContent(), lostJob.error);

  // An engine error: its message, and its report behind "Подробности".
  const failed = await generateAside("fails");
  await jobCard(failed).getByText("Ошибка", { exact: true }).waitFor();
  const failedJob = (await jobsOf()).find((j) => j.id === failed);
  assert.match(failedJob.error, /CUDA out of memory/);
  const alert = jobCard(failed).getByRole("alert");
  assert.equal(await alert.locator("p").textContent(), failedJob.error);
  const details = alert.locator("pre");
  assert.equal(await details.isVisible(), false);
  await alert.getByText("Подробности").click();
  assert.equal(await details.textContent(), failedJob.error_details);
  await assertAccessible(page);

  // The server restarts on the same port: the page says it lost the
  // connection, comes back by itself and follows the new server's queue.
  await server.stop();
  await page.getByRole("alert").getByText("Соединение с сервером потеряно — переподключение…").waitFor();
  await serverUp();
  await page.getByRole("alert").getByText("Соединение с сервером потеряно — переподключение…").waitFor({ state: "detached" });
  await page.getByText("Заданий пока нет").waitFor();
  const next = await generateAside("after the restart");
  await jobCard(next).getByText("Ошибка", { exact: true }).waitFor();
  assertNoProblems(page, "away");
});
