// The models screen against the stand-in engine and a model hub of our
// own on loopback (VELMORA_HF_URL): the catalog sized to the stand-in's
// 8 GB card, installs that show their progress in the list and the status
// strip, a cancelled and a failed download tried again, leftovers resumed
// and deleted, the model index with families, a LoRA's preview and note,
// and the SD 1.5 embeddings choice.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePng } from "./png.mjs";
import { freePort, launchBrowser, startEngine, startServer } from "./server.mjs";
import { assertAccessible, assertNoProblems, openStudio } from "./webui.mjs";

// Every file the hub serves has this many bytes; a held one stops after
// half of them until released, so its progress reads 50 %.
const FILE_BYTES = 40000;

// The hub: answers every ".../resolve/main/<file>" with FILE_BYTES bytes
// (the rest of them for a range), refuses the files marked failing with
// 404, and holds the files marked held after their first half.
function startHub() {
  const held = new Map(); // file -> release()
  const failing = new Set();
  const ranges = []; // [file, Range header] of every ranged request
  const server = createServer((req, res) => {
    const file = decodeURIComponent(req.url.split("/").pop() ?? "");
    if (failing.has(file)) {
      res.writeHead(404).end();
      return;
    }
    const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
    const start = range ? Number(range[1]) : 0;
    if (range) ranges.push([file, req.headers.range]);
    const body = Buffer.alloc(FILE_BYTES - start, 7);
    const headers = { "Content-Length": body.length, "Content-Type": "application/octet-stream" };
    if (range) headers["Content-Range"] = `bytes ${start}-${FILE_BYTES - 1}/${FILE_BYTES}`;
    res.writeHead(range ? 206 : 200, headers);
    const hold = held.get(file);
    if (!hold) {
      res.end(body);
      return;
    }
    const half = body.length / 2;
    res.write(body.subarray(0, half));
    hold.wait.then(() => res.end(body.subarray(half)));
  });
  const listening = new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    listening,
    url: () => `http://127.0.0.1:${server.address().port}`,
    ranges,
    hold(file) {
      let release;
      const wait = new Promise((r) => (release = r));
      held.set(file, { wait });
      return () => {
        held.delete(file);
        release();
      };
    },
    fail: (file) => failing.add(file),
    heal: (file) => failing.delete(file),
    stop: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

const home = mkdtempSync(join(tmpdir(), "velmora-webui-models-"));
const folders = Object.fromEntries(["checkpoints", "diffusion_models", "text_encoders", "vae", "loras", "embeddings"].map((f) => [f, join(home, "models", f)]));
for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true });
// Installed files the index finds, and two leftovers of stopped downloads:
// one of a catalog file, one whose source nobody knows.
writeFileSync(join(folders.checkpoints, "sd_xl_base_1.0.safetensors"), Buffer.alloc(1000, 1));
writeFileSync(join(folders.loras, "detail_tweaker.safetensors"), Buffer.alloc(500, 2));
writeFileSync(join(folders.embeddings, "BadDream.pt.part"), Buffer.alloc(12000, 7));
writeFileSync(join(folders.loras, "mystery.safetensors.part"), Buffer.alloc(3000, 3));

// The stand-in's engine on an 8 GB card, its model folders the ones above.
const SCENARIO = {
  models: {
    checkpoints: ["sd_xl_base_1.0.safetensors"],
    loras: ["detail_tweaker.safetensors"],
    embeddings: ["easynegative.safetensors"],
  },
  embeddings: ["easynegative"],
  devices: [
    {
      name: "cuda:0 NVIDIA GeForce RTX 4060 : cudaMallocAsync",
      type: "cuda",
      index: 0,
      vram_total: 8585740288,
      vram_free: 8000000000,
      torch_vram_total: 0,
      torch_vram_free: 0,
    },
  ],
  folder_paths: Object.fromEntries(Object.entries(folders).map(([f, dir]) => [f, [[dir], [".safetensors", ".pt", ".gguf"]]])),
};
writeFileSync(join(home, "scenario.json"), JSON.stringify(SCENARIO));

let hub, engine, server, browser;

before(async () => {
  hub = startHub();
  await hub.listening;
  engine = await startEngine({ scenario: join(home, "scenario.json") });
  process.env.VELMORA_HF_URL = hub.url();
  server = await startServer({ engineUrl: engine.url });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await engine?.stop();
  hub?.stop();
  rmSync(home, { recursive: true, force: true });
});

async function openModels(tab = "Каталог") {
  const page = await openStudio({ browser, server }, "/?view=models");
  await page.getByRole("heading", { level: 1, name: "Модели" }).waitFor();
  const tabs = page.getByRole("tablist", { name: "Разделы моделей" });
  await tabs.getByRole("tab", { name: tab }).click();
  return page;
}

const downloadRow = (page, file) => page.getByRole("region", { name: "Загрузки" }).getByRole("listitem").filter({ hasText: file });
const preset = (page, name) => page.getByRole("article", { name, exact: true });
const variant = (page, presetName, build) =>
  preset(page, presetName)
    .getByRole("row")
    .filter({ has: page.getByRole("rowheader", { name: new RegExp(`^${build}`) }) });

test("the catalog shows every preset sized to this PC, with its fit, recommendation and install state, and the leftovers", async () => {
  const page = await openModels();
  await page.getByText("Подбор под этот ПК: RTX 4060 · 8 ГБ видеопамяти", { exact: false }).waitFor();
  assert.equal(await page.getByRole("article").count(), 14);

  const sd15 = variant(page, "SD 1.5", "EMA");
  await sd15.getByText("Рекомендуется", { exact: true }).waitFor();
  await sd15.getByText("Помещается", { exact: true }).waitFor();
  await sd15.getByRole("button", { name: "Установить: SD 1.5 · EMA" }).waitFor();
  await preset(page, "SD 1.5")
    .getByText(/^Рекомендуется сборка EMA: /)
    .waitFor();
  // Too big for 8 GB: the full-precision build of a large model offloads.
  await variant(page, "Krea 2 Turbo", "BF16").getByText("С выгрузкой в ОЗУ", { exact: true }).waitFor();
  // The stand-in offers the SDXL checkpoint: that preset is installed.
  await preset(page, "SDXL").getByText("Установлена", { exact: true }).waitFor();
  await variant(page, "SDXL", "Base 1.0").getByText("Установлено", { exact: true }).waitFor();
  await preset(page, "Krea 2 Turbo").getByText("Стили: установлено 0 из 9").waitFor();

  const leftovers = page.getByRole("region", { name: "Незавершённые загрузки" });
  await leftovers.getByRole("button", { name: "Докачать: BadDream.pt" }).waitFor();
  const mystery = leftovers.getByRole("listitem").filter({ hasText: "mystery.safetensors" });
  await mystery.getByText("Источник неизвестен").waitFor();
  assert.equal(await mystery.getByRole("button", { name: /^Докачать/ }).count(), 0);
  await assertAccessible(page);
  assertNoProblems(page);
});

test("installing queues the download: its progress shows in the list and the status strip, and it ends done", async () => {
  const release = hub.hold("v1-5-pruned-emaonly.safetensors");
  const page = await openModels();
  await variant(page, "SD 1.5", "EMA").getByRole("button", { name: "Установить: SD 1.5 · EMA" }).click();
  const row = downloadRow(page, "v1-5-pruned-emaonly.safetensors");
  await row.getByText("Загружается", { exact: true }).waitFor();
  await row.getByText(/50 %/).waitFor();
  await row.getByRole("progressbar", { name: "Ход загрузки: v1-5-pruned-emaonly.safetensors" }).waitFor();
  await variant(page, "SD 1.5", "EMA").getByText("В очереди загрузок").waitFor();
  const strip = page.getByRole("region", { name: "Состояние студии" });
  await strip.getByText("Загрузка моделей · 50%").waitFor();
  await assertAccessible(page);
  release();
  await row.getByText("Готово", { exact: true }).waitFor();
  await strip.getByText(/Загрузка моделей/).waitFor({ state: "detached" });
  assertNoProblems(page);
});

test("a licence-gated build without a token is refused in its own row, and nothing is queued", async () => {
  const page = await openModels();
  const gated = variant(page, "FLUX.3 Klein", "INT8");
  await gated.getByText("Закрыта лицензией: укажите токен Hugging Face в настройках").waitFor();
  await gated.getByRole("button", { name: "Установить: FLUX.3 Klein · INT8" }).click();
  await gated
    .getByRole("alert")
    .getByText("Эта модель закрыта лицензией: примите её на Hugging Face и вставьте токен в настройках", { exact: true })
    .waitFor();
  assert.equal(await downloadRow(page, "flux3-image-klein-int8-convrot.safetensors").count(), 0);
  await assertAccessible(page);
  assertNoProblems(page, 422);
});

test("a running download is cancelled, a failing one shows its error, and both are tried again and cleared", async () => {
  const release = hub.hold("FastNegativeEmbedding.pt");
  hub.fail("UnrealisticDream.pt");
  const page = await openModels("Эмбеддинги SD 1.5");
  await page.getByRole("button", { name: "Установить: FastNegativeEmbedding" }).click();
  const cancelled = downloadRow(page, "FastNegativeEmbedding.pt");
  await cancelled.getByText(/50 %/).waitFor();
  await cancelled.getByRole("button", { name: "Отменить: FastNegativeEmbedding.pt" }).click();
  await cancelled.getByText("Отменено", { exact: true }).waitFor();
  release();

  await page.getByRole("button", { name: "Установить: UnrealisticDream" }).click();
  const failed = downloadRow(page, "UnrealisticDream.pt");
  await failed.getByText("Ошибка", { exact: true }).waitFor();
  // The page's words, and the technical text behind a click.
  await failed.getByRole("alert").getByText("Не удалось скачать UnrealisticDream.pt: сервер отказал в загрузке", { exact: true }).waitFor();
  const technical = failed.getByText("HTTP 404", { exact: true });
  assert.equal(await technical.isVisible(), false);
  await failed.getByText("Подробности", { exact: true }).click();
  await technical.waitFor();
  await assertAccessible(page);

  hub.heal("UnrealisticDream.pt");
  await failed.getByRole("button", { name: "Повторить: UnrealisticDream.pt" }).click();
  await failed.getByText("Готово", { exact: true }).waitFor();
  await cancelled.getByRole("button", { name: "Повторить: FastNegativeEmbedding.pt" }).click();
  await cancelled.getByText("Готово", { exact: true }).waitFor();
  // The cancelled one went on from the half it had.
  assert.ok(
    hub.ranges.some(([file, range]) => file === "FastNegativeEmbedding.pt" && range === `bytes=${FILE_BYTES / 2}-`),
    JSON.stringify(hub.ranges),
  );

  await page.getByRole("button", { name: "Убрать завершённые" }).click();
  await page.getByRole("region", { name: "Загрузки" }).waitFor({ state: "detached" });
  assertNoProblems(page);
});

test("a leftover of a catalog file resumes from its bytes, and one of an unknown source is deleted", async () => {
  const page = await openModels();
  const leftovers = page.getByRole("region", { name: "Незавершённые загрузки" });
  await leftovers.getByRole("button", { name: "Докачать: BadDream.pt" }).click();
  await downloadRow(page, "BadDream.pt").getByText("Готово", { exact: true }).waitFor();
  assert.deepEqual(
    hub.ranges.filter(([file]) => file === "BadDream.pt"),
    [["BadDream.pt", "bytes=12000-"]],
  );
  assert.ok(existsSync(join(folders.embeddings, "BadDream.pt")));

  await leftovers.getByRole("button", { name: "Удалить остаток: mystery.safetensors" }).click();
  await page.getByRole("region", { name: "Незавершённые загрузки" }).waitFor({ state: "detached" });
  assert.ok(!existsSync(join(folders.loras, "mystery.safetensors.part")));
  assertNoProblems(page);
});

test("the model index lists the files with their families, and a LoRA keeps its preview and note", async () => {
  let page = await openModels("Установленные");
  const models = page.getByRole("region", { name: "Модели", exact: true });
  const checkpoint = models.getByRole("row").filter({ hasText: "sd_xl_base_1.0.safetensors" });
  await checkpoint.getByText("checkpoints", { exact: true }).waitFor();
  await checkpoint.getByText("Нужно выбрать семейство").waitFor();
  const family = checkpoint.getByRole("combobox", { name: "Семейство: sd_xl_base_1.0.safetensors" });
  assert.deepEqual(await family.locator("option").allTextContents(), [
    "Не задано",
    "Krea 2",
    "FLUX.3",
    "FLUX.2",
    "MOSS-Image",
    "Qwen-Image",
    "Z-Image",
    "SDXL",
    "SD 1.5",
    "SD 2.x",
    "FLUX.1",
  ]);
  await family.selectOption({ label: "SDXL" });

  const lora = page.getByRole("article", { name: "detail_tweaker.safetensors" });
  await lora.getByText("Нет превью").waitFor();
  await lora
    .getByLabel("Загрузить превью: detail_tweaker.safetensors")
    .setInputFiles({ name: "preview.png", mimeType: "image/png", buffer: makePng({ width: 40, height: 20 }) });
  const preview = lora.getByRole("img", { name: "Превью: detail_tweaker.safetensors" });
  await preview.waitFor();
  await page.waitForFunction((img) => img.complete && img.naturalWidth === 40, await preview.elementHandle());
  await lora.getByLabel("Слова-триггеры (через запятую)").fill("detailed, sharp focus");
  await lora.getByLabel("Описание", { exact: true }).fill("<b>More detail</b>");
  await lora.getByRole("button", { name: "Сохранить описание: detail_tweaker.safetensors" }).click();
  await lora.getByRole("status").getByText("Сохранено").waitFor();
  await assertAccessible(page);
  assertNoProblems(page);

  // All of it is the server's: a new page shows it again.
  page = await openModels("Установленные");
  const again = page.getByRole("region", { name: "Модели", exact: true }).getByRole("row").filter({ hasText: "sd_xl_base_1.0.safetensors" });
  assert.equal(await again.getByRole("combobox").inputValue(), "sdxl");
  const loraAgain = page.getByRole("article", { name: "detail_tweaker.safetensors" });
  await loraAgain.getByRole("img", { name: "Превью: detail_tweaker.safetensors" }).waitFor();
  assert.equal(await loraAgain.getByLabel("Слова-триггеры (через запятую)").inputValue(), "detailed, sharp focus");
  assert.equal(await loraAgain.getByLabel("Описание", { exact: true }).inputValue(), "<b>More detail</b>");
  assertNoProblems(page);
});

test("the SD 1.5 embeddings choice is saved, and the chosen ones the engine lacks are fetched", async () => {
  const page = await openModels("Эмбеддинги SD 1.5");
  const negative = page.getByRole("group", { name: "Негативные: в начало негативного запроса" });
  const positive = page.getByRole("group", { name: "Стилевые: в конец запроса" });
  assert.equal(await negative.getByRole("checkbox", { name: "EasyNegative — общее качество (аниме и арт)" }).isChecked(), true);
  await negative.getByRole("listitem").filter({ hasText: "EasyNegative" }).getByText("Установлено").waitFor();
  await negative.getByRole("checkbox", { name: "badhandv4 — руки" }).uncheck();
  await negative.getByRole("checkbox", { name: "bad-hands-5 — руки (мягче)" }).check();
  await positive.getByRole("checkbox", { name: "paintmagic — живописная манера" }).check();
  await page.getByRole("button", { name: "Сохранить выбор" }).click();
  await page.getByRole("status").getByText("Сохранено").waitFor();
  await downloadRow(page, "style-paintmagic.pt").getByText("Готово", { exact: true }).waitFor();
  await downloadRow(page, "bad-hands-5.pt").getByText("Готово", { exact: true }).waitFor();
  await assertAccessible(page);

  const stored = await (await page.request.get(`${server.base}/api/embeddings`)).json();
  assert.deepEqual([stored.selected, stored.positive], [["easynegative", "bad-hands-5"], ["style-paintmagic"]]);
  const reopened = await openModels("Эмбеддинги SD 1.5");
  assert.equal(await reopened.getByRole("checkbox", { name: "bad-hands-5 — руки (мягче)" }).isChecked(), true);
  assert.equal(await reopened.getByRole("checkbox", { name: "badhandv4 — руки" }).isChecked(), false);
  assertNoProblems(page);
  assertNoProblems(reopened);
});

test("with the hub out of reach an install says so at its card, with curl's text behind a click; the studio's own first download is not the person's failure", async () => {
  // A second studio on a fresh data folder whose hub address answers nothing:
  // its first scan queues the chosen embeddings the engine lacks by itself.
  const nowhere = `http://127.0.0.1:${await freePort()}`;
  const own = await startEngine({ scenario: join(home, "scenario.json") });
  const saved = process.env.VELMORA_HF_URL;
  process.env.VELMORA_HF_URL = nowhere;
  const offline = await startServer({ engineUrl: own.url });
  process.env.VELMORA_HF_URL = saved;
  try {
    const page = await openStudio({ browser, server: offline }, "/?view=models");
    await page.getByRole("heading", { level: 1, name: "Модели" }).waitFor();
    const list = page.getByRole("region", { name: "Загрузки" });
    const studioRow = list.getByRole("listitem").filter({ hasText: "badhandv4.pt" });
    await studioRow.getByText("Не скачано", { exact: true }).waitFor();
    await studioRow.getByText("Эту загрузку студия начала сама, при первом запуске").waitFor();
    assert.equal(await studioRow.getByRole("alert").count(), 0);

    await variant(page, "SD 1.5", "EMA").getByRole("button", { name: "Установить: SD 1.5 · EMA" }).click();
    const card = preset(page, "SD 1.5");
    const said = card.getByRole("alert");
    await said
      .getByText("Не удалось скачать v1-5-pruned-emaonly.safetensors: нет связи с сервером, откуда берётся файл. Проверьте подключение к интернету", { exact: true })
      .waitFor();
    const technical = said.locator("pre");
    assert.equal(await technical.isVisible(), false);
    await said.getByText("Подробности", { exact: true }).click();
    assert.match(await technical.textContent(), /^Couldn't connect to server \(GET http:\/\/127\.0\.0\.1:\d+\//);
    await assertAccessible(page);
    assertNoProblems(page);
  } finally {
    await offline.stop();
    await own.stop();
  }
});
