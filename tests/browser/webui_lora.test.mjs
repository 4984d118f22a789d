// The LoRA dataset screen: pictures from the library's selection and from
// files, captions written with the keyboard (Tab to the next picture, each
// saved on its own) with their refusal, the settings with the family's
// resolution and the warning for smaller pictures, the ZIP in both layouts,
// caption all by the local model on the stand-in engine through done,
// failed and cancelled, by a model of OpenRouter (a chat service the test
// serves), the local model's download offered when the engine lacks it, a clean-up by an edit model with its undo, an agent's captions showing at once, and the agents of this PC connected
// and disconnected in a home folder of the test's own.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { fillLibrary } from "./library_fixture.mjs";
import { makePng } from "./png.mjs";
import { startEngine, startServer, until, untilEngineOnline } from "./server.mjs";
import { assertAccessible, assertNoProblems, openStudio, startStudio } from "./webui.mjs";
import { zipEntries } from "./zip.mjs";

let studio, home, chat;
// What the stand-in chat service was asked, in order.
const chats = [];
const TOKEN = "or-test-token-123";
const base = () => studio.server.base;
const dataset = async () => (await fetch(`${base()}/api/lora`)).json();
const json = (method, body) => ({ method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

// The engine has the local caption model, SDXL, and FLUX.3 Klein with the
// nodes its edit mode needs (the sampler's er_sde, ReferenceLatent,
// EmptyFlux2LatentImage), built on the stand-in's own node classes; its text
// node answers these captions in turn: three for a run that ends done, an
// empty one for a run that fails.
async function scenario() {
  const probe = await startEngine();
  const node = async (name) => (await (await fetch(`${probe.url}/object_info/${name}`)).json())[name];
  const sampler = await node("KSampler");
  const zero = await node("ConditioningZeroOut");
  await probe.stop();
  sampler.input.required.sampler_name[0].push("er_sde");
  return {
    step_delay: 0.25,
    steps: 8,
    models: {
      checkpoints: ["sd_xl_base_1.0.safetensors"],
      diffusion_models: ["flux3-image-klein-int8-convrot.safetensors"],
      vae: ["sdxl_vae.safetensors", "flux2-vae.safetensors"],
      text_encoders: ["qwen3vl_4b_int8_convrot.safetensors"],
    },
    catalogue: {
      KSampler: sampler,
      ReferenceLatent: { ...zero, name: "ReferenceLatent", input: { required: { conditioning: ["CONDITIONING"], latent: ["LATENT"] } } },
      EmptyFlux2LatentImage: {
        ...zero,
        name: "EmptyFlux2LatentImage",
        input: { required: { width: ["INT", { default: 1024 }], height: ["INT", { default: 1024 }], batch_size: ["INT", { default: 1 }] } },
        output: ["LATENT"],
      },
    },
    texts: ["a tabby cat on a sofa", "a black cat in the grass", "a white cat asleep", ""],
  };
}

// An OpenAI-compatible chat service on loopback in OpenRouter's place: it
// keeps each request and answers a caption to the right token only.
function startChat() {
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      chats.push({ path: req.url, authorization: req.headers.authorization, body: JSON.parse(body) });
      const ok = req.headers.authorization === `Bearer ${TOKEN}`;
      res.writeHead(ok ? 200 : 401, { "Content-Type": "application/json" });
      res.end(JSON.stringify(ok ? { choices: [{ message: { content: "a cat by the window" } }] } : { error: { message: "bad token" } }));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

before(async () => {
  // The agent tools' settings live in this home, never in the machine's.
  home = mkdtempSync(join(tmpdir(), "velmora-lora-home-"));
  chat = await startChat();
  const file = join(home, "engine.json");
  writeFileSync(file, JSON.stringify(await scenario()));
  studio = await startStudio({
    scenario: file,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "local"),
      PATH: "/usr/bin:/bin",
      VELMORA_OPENROUTER_URL: `http://127.0.0.1:${chat.address().port}/api/v1`,
    },
  });
  await untilEngineOnline(studio.server);
});
after(async () => {
  await studio?.stop();
  chat?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});
// Every test starts from an empty set with the trigger word "vlmr".
beforeEach(async () => {
  assert.equal((await fetch(`${base()}/api/lora`, { method: "DELETE" })).status, 200);
  assert.equal((await fetch(`${base()}/api/lora`, json("PATCH", { trigger: "vlmr", class_word: "cat", family: "sdxl" }))).status, 200);
});

// Pictures of the given sizes added through the route.
async function addPictures(sizes) {
  const form = new FormData();
  sizes.forEach(([width, height], i) => form.append("files", new Blob([makePng({ width, height, rgb: [30 * i, 120, 200] })], { type: "image/png" }), `p${i}.png`));
  const answer = await fetch(`${base()}/api/lora/images`, { method: "POST", body: form });
  const text = await answer.text();
  assert.equal(answer.status, 200, text);
  return JSON.parse(text).images;
}

async function openLora() {
  const page = await openStudio(studio, "/?view=lora");
  await page.getByRole("heading", { level: 1, name: "LoRA" }).waitFor();
  await page.getByRole("heading", { name: "Картинки датасета" }).waitFor();
  return page;
}

const grid = (page) => page.getByRole("list", { name: "Картинки датасета" });
const caption = (page, n) => page.getByRole("textbox", { name: `Подпись картинки ${n}`, exact: true });

test("a library selection goes into the dataset, in the grid's order, and shows there without captions", async () => {
  const fixture = await fillLibrary(studio.server, 3);
  const page = await openStudio(studio, "/?view=library");
  const cells = page.getByRole("grid", { name: "Картинки библиотеки" });
  await cells.getByRole("gridcell", { name: "Picture 00000", exact: true }).getByRole("checkbox").click();
  await cells.getByRole("gridcell", { name: "Picture 00002", exact: true }).click({ modifiers: ["Shift"] });
  const bar = page.getByRole("toolbar", { name: "Выбранные картинки" });
  await bar.getByText("Выбрано: 3").waitFor();
  await bar.getByRole("button", { name: "В датасет LoRA" }).click();
  await bar.getByRole("status").getByText("Добавлено в датасет LoRA: 3").waitFor();
  await bar.getByRole("button", { name: "Открыть датасет" }).click();

  await page.getByRole("heading", { level: 1, name: "LoRA" }).waitFor();
  await grid(page).getByRole("listitem").nth(2).waitFor();
  assert.deepEqual((await dataset()).images.map((p) => p.source), fixture.ids.slice(0, 3).map((id) => `library:${id}`));
  await page.getByText("Без подписи: 3").waitFor();
  // The library's pictures are 8 px: far below SDXL's square bucket.
  assert.equal(await grid(page).getByText("Меньше своей корзины 1024×1024: при обучении её придётся увеличить").count(), 3);
  await assertAccessible(page);
  assertNoProblems(page);
});

test("captions are written with the keyboard: Tab goes to the next picture, each is saved on its own, Escape takes an edit back", async () => {
  const pictures = await addPictures([[1024, 1024], [1024, 1024], [1024, 1024]]);
  const page = await openLora();
  await caption(page, 1).focus();
  await page.keyboard.type("vlmr, a cat on a sofa");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "lora-caption-1", "the focus is on the second caption");
  await page.keyboard.type("vlmr, a cat in the grass");
  await page.keyboard.press("Tab");
  // The first caption is saved on its own, before the second field is left.
  await page.getByText("Без подписи: 1").waitFor();
  const saved = await dataset();
  assert.deepEqual(saved.images.map((p) => p.caption), ["vlmr, a cat on a sofa", "vlmr, a cat in the grass", ""]);
  await page.keyboard.type("something else");
  await page.keyboard.press("Escape");
  assert.equal(await caption(page, 3).inputValue(), "");
  // Its length, against the limit.
  await page.getByText(`${"vlmr, a cat on a sofa".length} / 2000`).waitFor();

  // A caption past the limit is refused where it was typed, and nothing changes.
  await caption(page, 3).fill("x".repeat(2001));
  await page.getByText("2001 / 2000").waitFor();
  await caption(page, 1).focus();
  await page.getByRole("listitem").filter({ has: caption(page, 3) }).getByRole("alert").waitFor();
  assert.equal((await dataset()).images[2].caption, "");
  assert.equal(pictures.length, 3);

  // After a reload the captions are those saved.
  await page.reload();
  await caption(page, 2).waitFor();
  assert.equal(await caption(page, 2).inputValue(), "vlmr, a cat in the grass");
  await assertAccessible(page);
  assertNoProblems(page, 422);
});

// A job of `count` SDXL pictures; while it runs, the engine's queue holds
// every graph sent after it.
async function busyEngine(count) {
  const form = new FormData();
  form.append("payload", JSON.stringify({ workflow_id: "builtin:sdxl", values: { prompt: "a queue holder" }, count }));
  form.append("image:canvas", new Blob([makePng({ width: 64, height: 64 })], { type: "image/png" }), "canvas.png");
  const answer = await fetch(`${base()}/api/generate`, { method: "POST", body: form });
  const text = await answer.text();
  assert.equal(answer.status, 200, text);
  return JSON.parse(text);
}

test("caption all by the local model: progress to done with the trigger word in front, a failure told, a run stopped midway", async () => {
  await addPictures([[512, 512], [512, 512], [512, 512]]);
  const page = await openLora();
  const task = page.getByRole("region", { name: "Подписать моделью" });
  await task.getByText("Модель готова: qwen3vl_4b_int8_convrot.safetensors").waitFor();
  await task.getByRole("button", { name: "Подписать все без подписи · 3" }).click();
  await task.getByRole("status").getByText("Готово: 3 из 3").waitFor();
  const written = ["vlmr, a tabby cat on a sofa", "vlmr, a black cat in the grass", "vlmr, a white cat asleep"];
  for (const [i, text] of written.entries()) assert.equal(await caption(page, i + 1).inputValue(), text);
  assert.deepEqual((await dataset()).images.map((p) => p.caption), written);

  // The model answers nothing for the one new picture: the task fails and says why.
  await addPictures([[512, 512]]);
  await task.getByRole("button", { name: "Подписать все без подписи · 1" }).click();
  await task.getByRole("status").getByText("Не удалось: 1 из 1").waitFor();
  await task.getByText(/Модель не вернула описание/).waitFor();

  // Pictures in the engine's queue hold the caption graphs: the run is
  // stopped while it waits, and the captions written before stay.
  const job = await busyEngine(4);
  await task.getByLabel("Заменять и уже написанные подписи").check();
  await task.getByRole("button", { name: "Подписать все заново" }).click();
  await task.getByRole("progressbar", { name: "Ход подписывания" }).waitFor();
  await task.getByRole("status").getByText("Идёт: 0 из 4 · Картинка 1").waitFor();
  await assertAccessible(page);
  await task.getByRole("button", { name: "Остановить" }).click();
  await task.getByRole("status").getByText("Остановлено: сделано 0 из 4").waitFor();
  assert.equal((await fetch(`${base()}/api/jobs/${job.id}/cancel`, { method: "POST" })).status, 200);
  assert.deepEqual((await dataset()).images.map((p) => p.caption), [...written, ""]);
  assert.equal(await task.getByRole("button", { name: "Подписать все заново" }).isEnabled(), true);
  assertNoProblems(page);
});

test("caption by a model of OpenRouter: the model asked, the token and the picture sent, each caption with the trigger word", async () => {
  assert.equal((await fetch(`${base()}/api/settings`, json("PUT", { openrouter_token: TOKEN }))).status, 200);
  await addPictures([[300, 200], [200, 300]]);
  const page = await openLora();
  const task = page.getByRole("region", { name: "Подписать моделью" });
  await task.getByLabel("OpenRouter").check();
  await task.getByLabel("Модель OpenRouter").fill("test/vision-model");
  await task.getByRole("button", { name: "Подписать все без подписи · 2" }).click();
  await task.getByRole("status").getByText("Готово: 2 из 2").waitFor();
  assert.deepEqual((await dataset()).images.map((p) => p.caption), ["vlmr, a cat by the window", "vlmr, a cat by the window"]);
  const asked = chats.slice(-2);
  for (const c of asked) {
    assert.equal(c.path, "/api/v1/chat/completions");
    assert.equal(c.authorization, `Bearer ${TOKEN}`);
    assert.equal(c.body.model, "test/vision-model");
    const url = c.body.messages.at(-1).content.find((part) => part.type === "image_url").image_url.url;
    assert.match(url, /^data:image\/jpeg;base64,/);
    assert.equal(Buffer.from(url.slice(url.indexOf(",") + 1), "base64").readUInt16BE(0), 0xffd8, "a JPEG");
  }
  await assertAccessible(page);
  assertNoProblems(page);
});

test("the chosen pictures are cleaned by an edit model, shown before and after, and one click brings the original back", async () => {
  await addPictures([[96, 64], [64, 64]]);
  const page = await openLora();
  const task = page.getByRole("region", { name: "Очистить картинки" });
  await task.getByText("FLUX.3 Klein готова").waitFor();
  await task.getByText("Выберите картинки в сетке ниже").waitFor();
  await page.getByLabel("Выбрать картинку 1").check();
  await task.getByRole("button", { name: "Очистить выбранные · 1" }).click();
  await task.getByRole("status").getByText("Готово: 1 из 1").waitFor();
  await grid(page).getByRole("img", { name: "Картинка 1 до очистки" }).waitFor();
  await grid(page).getByRole("img", { name: "Картинка 1 после очистки" }).waitFor();
  assert.deepEqual((await dataset()).images.map((p) => p.cleaned), [true, false]);
  await assertAccessible(page);

  await page.getByRole("button", { name: "Вернуть исходную картинку 1" }).click();
  await grid(page).getByRole("img", { name: "Картинка 1", exact: true }).waitFor();
  const back = (await dataset()).images[0];
  assert.deepEqual([back.cleaned, back.width, back.height], [false, 96, 64]);

  // A model that is not installed offers its install, followed in the
  // download queue (which cannot reach the hub here).
  await task.getByLabel("Модель правки").selectOption({ label: "MOSS-Image · не установлена" });
  await task.getByRole("button", { name: "Установить MOSS-Image" }).click();
  await task.getByRole("list", { name: "Загрузка модели правки" }).getByRole("listitem").first().waitFor();
  assert.equal(await task.getByRole("button", { name: /^Очистить выбранные/ }).isDisabled(), true);
  assertNoProblems(page);
});

test("an agent's captions written through the MCP endpoint show at once on the open page, but not over an edit in progress", async () => {
  const pictures = await addPictures([[512, 512], [512, 512]]);
  const page = await openLora();
  await page.getByText("Без подписи: 2").waitFor();
  // The person is typing into the second caption while the agent writes both.
  await caption(page, 2).fill("my own words");
  const call = await fetch(`${base()}/mcp`, json("POST", {
    jsonrpc: "2.0",
    id: 1,
    method: "tools/call",
    params: { name: "set_captions", arguments: { items: [{ id: pictures[0].id, caption: "a <b>tabby</b> cat" }, { id: pictures[1].id, caption: "a black cat" }] } },
  }));
  assert.equal((await call.json()).result?.isError, false);
  await page.waitForFunction(() => document.getElementById("lora-caption-0")?.value === "vlmr, a <b>tabby</b> cat");
  assert.equal(await page.locator("main b").count(), 0, "the caption's markup became an element");
  assert.equal(await caption(page, 2).inputValue(), "my own words");
  // Left, the edit is saved over the agent's caption.
  await caption(page, 1).focus();
  await until(async () => (await dataset()).images[1].caption === "my own words", "the edit saved");
  assertNoProblems(page);
});

test("pictures from files and from a drop, a file the server cannot read refused in its words, and removal", async () => {
  const page = await openLora();
  const png = (w, h) => ({ name: `${w}x${h}.png`, mimeType: "image/png", buffer: makePng({ width: w, height: h }) });
  await page.getByLabel("Выбрать файлы").setInputFiles([png(1200, 1100), png(640, 480)]);
  await grid(page).getByRole("listitem").nth(1).waitFor();

  // A drop of a file on the panel.
  const drop = await page.evaluateHandle((bytes) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], "dropped.png", { type: "image/png" }));
    return data;
  }, [...makePng({ width: 1500, height: 1500 })]);
  const panel = page.getByRole("region", { name: "Добавить картинки" });
  await panel.dispatchEvent("dragover", { dataTransfer: drop });
  await panel.dispatchEvent("drop", { dataTransfer: drop });
  await grid(page).getByRole("listitem").nth(2).waitFor();
  assert.deepEqual((await dataset()).images.map((p) => [p.width, p.height]), [[1200, 1100], [640, 480], [1500, 1500]]);
  // Only 640 × 480 is below its bucket (1200 × 1100 covers 1088 × 960).
  assert.equal(await grid(page).getByText(/^Меньше своей корзины/).count(), 1);
  await grid(page).getByText("Меньше своей корзины 1152×896: при обучении её придётся увеличить").waitFor();

  // A file that is no picture, dropped, is refused in the page's words,
  // naming the file.
  const text = await page.evaluateHandle(() => {
    const data = new DataTransfer();
    data.items.add(new File(["not a picture"], "notes.txt", { type: "text/plain" }));
    return data;
  });
  await panel.dispatchEvent("drop", { dataTransfer: text });
  await panel.getByRole("alert").getByText("Не удалось прочитать картинку «notes.txt»", { exact: true }).waitFor();
  assert.equal((await dataset()).images.length, 3);

  await page.getByRole("button", { name: "Убрать картинку 2" }).click();
  await grid(page).getByRole("listitem").nth(2).waitFor({ state: "detached" });
  assert.deepEqual((await dataset()).images.map((p) => p.width), [1200, 1500]);
  await assertAccessible(page);
  assertNoProblems(page, 400);
});

test("the settings: trigger and class words, the family with its resolution and the count of smaller pictures", async () => {
  // 1152 × 896 and 896 × 1152 are SDXL buckets of their own: not small.
  await addPictures([[600, 600], [1024, 768], [2048, 2048], [1152, 896], [896, 1152]]);
  const page = await openLora();
  const form = page.getByRole("region", { name: "Настройки датасета" });
  await form.getByText("Обучение на 1024×1024 px.").waitFor();
  await form.getByText("Меньше своей корзины обучения при 1024 px: 2").waitFor();
  assert.equal(await grid(page).getByText(/^Меньше своей корзины/).count(), 2);
  await form.getByLabel("Базовая модель").selectOption("sd15");
  await form.getByText("Обучение на 512×512 px.").waitFor();
  assert.equal(await form.getByText(/Меньше своей корзины обучения/).count(), 0);
  await form.getByLabel("Триггерное слово").fill("zqx");
  await form.getByLabel("Слово класса").fill("dog");
  await form.getByRole("button", { name: "Сохранить настройки" }).click();
  await form.getByRole("button", { name: "Сохранить настройки" }).and(page.locator(":disabled")).waitFor();
  const { settings } = await dataset();
  assert.deepEqual([settings.trigger, settings.class_word, settings.family], ["zqx", "dog", "sd15"]);
  // The grid warns by the saved family's resolution.
  assert.equal(await grid(page).getByText(/при обучении её придётся увеличить/).count(), 0);

  // A trigger word a folder cannot be named with is refused in the server's words.
  await form.getByLabel("Триггерное слово").fill("a/b");
  await form.getByRole("button", { name: "Сохранить настройки" }).click();
  await form.getByRole("alert").waitFor();
  assert.equal((await dataset()).settings.trigger, "zqx");
  await assertAccessible(page);
  assertNoProblems(page, 422);
});

test("the export is a ZIP of numbered pairs named after the dataset, the trigger in front of each caption on one line", async () => {
  const pictures = await addPictures([[64, 64], [64, 48]]);
  await fetch(`${base()}/api/lora`, json("PATCH", { captions: { [pictures[0].id]: "one\ntwo", [pictures[1].id]: "" } }));
  const { settings } = await dataset();
  const page = await openLora();
  const panel = page.getByRole("region", { name: "Экспорт" });
  // Before the download: the file's name, and the picture without a caption.
  await panel.getByText(settings.export_file).waitFor();
  await panel.getByText("1 без подписи: у них в архиве не будет файла .txt").waitFor();
  await grid(page).getByText("В экспорте подпись начнётся с «vlmr, »").waitFor();
  const save = async () => {
    const saving = page.waitForEvent("download");
    await panel.getByRole("button", { name: "Скачать ZIP · 2" }).click();
    const download = await saving;
    assert.equal(download.suggestedFilename(), settings.export_file);
    return zipEntries(readFileSync(await download.path()));
  };
  const flat = await save();
  assert.deepEqual(flat.map((e) => e.name), ["0001.png", "0001.txt", "0002.png"]);
  assert.ok(flat[0].png && flat[2].png);
  assert.equal(flat[1].bytes.toString(), "vlmr, one, two");

  await panel.getByLabel("Папка kohya").check();
  await panel.getByLabel("Повторы").fill("7");
  await panel.getByText("7_vlmr cat").waitFor();
  await panel.getByText("1 без подписи: у них не будет файла .txt, и kohya подпишет их словами папки").waitFor();
  const kohya = await save();
  assert.deepEqual(kohya.map((e) => e.name), ["7_vlmr cat/0001.png", "7_vlmr cat/0001.txt", "7_vlmr cat/0002.png"]);
  await assertAccessible(page);
  assertNoProblems(page);
});

test("a damaged dataset file is kept aside, the pictures taken in again without captions, and the screen says so", async () => {
  // A server of its own, on a dataset folder whose record was cut short.
  const dataDir = mkdtempSync(join(tmpdir(), "velmora-lora-damaged-"));
  const folder = join(dataDir, "lora_dataset");
  mkdirSync(join(folder, "images"), { recursive: true });
  writeFileSync(join(folder, "images", "0123456789ab.png"), makePng({ width: 40, height: 30, rgb: [200, 40, 40] }));
  writeFileSync(join(folder, "dataset.json"), '{"settings": {"name": "Кошки"}, "images": [{"id": "0123456789ab", "fi');
  const server = await startServer({ engineUrl: studio.engine.url, dataDir });
  try {
    const page = await openStudio({ browser: studio.browser, server }, "/?view=lora");
    const notice = page.getByRole("alert").filter({ hasText: "Файл датасета оказался повреждён" });
    await notice.waitFor();
    const kept = readdirSync(folder).find((n) => n.startsWith("dataset.damaged-"));
    assert.ok(kept);
    await notice.getByText(kept, { exact: false }).waitFor();
    await page.getByRole("list", { name: "Картинки датасета" }).getByRole("listitem").first().getByText("Без подписи").waitFor();
    assert.deepEqual(readdirSync(join(folder, "images")), ["0123456789ab.png"]);
    await assertAccessible(page);
    assertNoProblems(page);
  } finally {
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test("an agent of this PC is connected and disconnected, with where its settings lie", async () => {
  const page = await openLora();
  const panel = page.getByRole("region", { name: "Агенты ИИ" });
  for (const label of ["Claude Desktop", "Claude Code", "Antigravity", "GPT (Codex)"]) await panel.getByRole("heading", { name: label }).waitFor();
  const file = join(home, "config", "Claude", "claude_desktop_config.json");
  const desktop = panel.getByRole("listitem").filter({ has: page.getByRole("heading", { name: "Claude Desktop" }) });
  await desktop.getByText(file).waitFor();
  await desktop.getByText("Не подключён").waitFor();

  await panel.getByRole("button", { name: "Подключить Claude Desktop" }).click();
  await desktop.getByText("Подключён", { exact: true }).waitFor();
  await desktop.getByText(/Закройте Claude Desktop полностью/).waitFor();
  const entry = JSON.parse(readFileSync(file, "utf8")).mcpServers.velmora;
  assert.deepEqual(entry.args, ["--mcp-stdio", `http://127.0.0.1:${new URL(base()).port}/mcp`]);

  await panel.getByRole("button", { name: "Отключить Claude Desktop" }).click();
  await desktop.getByText("Не подключён").waitFor();
  assert.equal(JSON.parse(readFileSync(file, "utf8")).mcpServers?.velmora, undefined);

  // Claude Code's own tool is not on this PC: the refusal says so in the
  // page's words, with the server's behind "Подробности".
  await panel.getByRole("button", { name: "Подключить Claude Code" }).click();
  const refused = panel.getByRole("alert");
  await refused.getByText("Не удалось изменить настройки агента", { exact: true }).waitFor();
  await refused.getByText("Подробности").click();
  await refused.getByText("Не удалось изменить настройки агента: Claude Code не найден").waitFor();
  assert.ok(existsSync(file));
  await assertAccessible(page);
  assertNoProblems(page, 500);
});

test("without the local model the caption panel offers its download and follows it in the download queue", async () => {
  // The same engine again, without the model's file.
  await studio.engine.stop();
  const file = join(home, "no_model.json");
  writeFileSync(file, JSON.stringify({ models: { checkpoints: ["sd_xl_base_1.0.safetensors"] } }));
  await studio.engine.start({ scenario: file });
  await until(async () => (await (await fetch(`${base()}/api/lora/local`)).json()).online, "the engine back");
  const page = await openLora();
  const task = page.getByRole("region", { name: "Подписать моделью" });
  await task.getByText(/^Модель не скачана: qwen3vl_4b_fp8_scaled\.safetensors, /).waitFor();
  await task.getByRole("button", { name: "Скачать модель" }).click();
  // The hub cannot be reached here: the download is listed all the same.
  await task.getByRole("list", { name: "Загрузка модели" }).getByText("qwen3vl_4b_fp8_scaled.safetensors").first().waitFor();
  await assertAccessible(page);
  assertNoProblems(page);
});
