// The launcher page served by the running server: with a fake bridge and
// canned states (Playwright's clock drives the timers), and without one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openWithBridge, startServer } from "./server.mjs";

let server, browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); server?.stop(); });

const engine = (e) => ({ online: false, queue: 0, state: "starting", detail: "", progress: null, ...e });
const state = (s) => ({ version: "0.1.0-beta", lang: "ru", studio_url: "http://127.0.0.1:7777", server_mode: false,
  lan_urls: [], pair_code: "", booting: false, engine: engine({}), gpu: null, events: [], errors: [], updates: {}, ...s });
const text = (page, sel) => page.locator(sel).innerText();

const STATUS_ROWS = [
  ["preboot", { booting: true, boot_detail: "Определение видеокарты и запуск сервера…" }, "Запуск", true, "Определение видеокарты и запуск сервера…"],
  ["restarting", { engine: engine({ state: "restarting" }) }, "Перезагрузка движка", true, "Перезагрузка движка…"],
  ["error", { engine: engine({ state: "error" }) }, "Ошибка", false, null],
  ["stopped", { engine: engine({ state: "stopped" }) }, "Остановлен", false, null],
  ["ready", { engine: engine({ online: true, state: "running" }) }, "Готов", false, null],
  ["queue", { engine: engine({ online: true, state: "running", queue: 3 }) }, "Очередь · 3", false, null],
  ["installing", { engine: engine({ state: "downloading", detail: "Скачивание…" }) }, "Установка", true, "Скачивание…"],
];

for (const [name, s, status, strip, label] of STATUS_ROWS) {
  test(`status and boot strip: ${name}`, async () => {
    const page = await openWithBridge(browser, server.base, [state(s)]);
    await page.waitForFunction((t) => document.getElementById("status").textContent === t, status);
    assert.equal(await page.locator("#boot").isVisible(), strip);
    if (label) assert.equal(await text(page, "#bootLabel"), label);
    assert.equal(await page.locator("#openBtn").isDisabled(), !["ready", "queue"].includes(name));
    await page.close();
  });
}

test("progress 0.004 fills 2 % and the time text counts minutes", async () => {
  const page = await openWithBridge(browser, server.base, [state({ engine: engine({ state: "downloading", progress: 0.004 }) })]);
  await page.waitForFunction(() => document.getElementById("bootFill").style.width === "2%");
  assert.equal(await text(page, "#bootTime"), "2% · 0 с");
  await page.clock.fastForward(75000);
  await page.waitForFunction(() => document.getElementById("bootTime").textContent === "2% · 1 мин 15 с");
  assert.equal(await text(page, "#queueText"), "");
  await page.close();
});

test("GPU name, memory and profile", async () => {
  const gpu = { gpu: { name: "NVIDIA GeForce RTX 4090", vram_mb: 24564, driver: "550" }, gpu_profile: "auto", profile_summary: "x" };
  const page = await openWithBridge(browser, server.base, [state({ gpu })]);
  await page.waitForFunction(() => document.getElementById("gpuName").textContent === "RTX 4090");
  assert.equal(await text(page, "#gpuVram"), "24 ГБ");
  assert.equal(await page.locator("#gpuProfile").inputValue(), "auto");
  assert.equal(await page.locator("#gpuGroup").getAttribute("title"), "NVIDIA GeForce RTX 4090 · Драйвер 550 · x");
  await page.close();
});

// The tooltip words a profile's summary by the profile's id, in the page's
// language; the server's text only for a profile whose summary depends on
// the card.
const SUMMARY_ROWS = [
  ["ru", "lowvram", "Постепенная выгрузка весов (экономия VRAM)"],
  ["en", "lowvram", "Gradual weight offloading (saves VRAM)"],
  ["ru", "amd_highvram", "AMD оптимизация: Quad Cross-Attention, резерв 1.4 ГБ"],
  ["en", "amd_highvram", "AMD optimization: Quad Cross-Attention, 1.4 GB reserve"],
  ["ru", "auto", "server's words"],
  ["en", "auto", "server's words"],
];
for (const [lang, profile, summary] of SUMMARY_ROWS) {
  test(`the GPU tooltip's summary of ${profile} in ${lang}`, async () => {
    const gpu = { gpu: { name: "NVIDIA GeForce RTX 4090", vram_mb: 24564, driver: "550" }, gpu_profile: profile, profile_summary: "server's words" };
    const page = await openWithBridge(browser, server.base, [state({ lang, gpu })]);
    const driver = lang === "en" ? "Driver 550" : "Драйвер 550";
    await page.waitForFunction((t) => document.getElementById("gpuGroup").title === t, `NVIDIA GeForce RTX 4090 · ${driver} · ${summary}`);
    await page.close();
  });
}

test("the CPU entry is named once, without a memory figure", async () => {
  const gpu = { gpu: { name: "CPU", vram_mb: 0, driver: "" }, gpu_profile: "cpu", profile_summary: "" };
  const page = await openWithBridge(browser, server.base, [state({ gpu })]);
  await page.waitForFunction(() => document.getElementById("gpuName").textContent === "CPU");
  assert.equal(await text(page, "#gpuVram"), "");
  await page.close();
});

test("errors: badge, filter, details, and hostile texts stay text", async () => {
  const errors = [
    { id: "a", ts: 1, source: "ui", title: "<b>t</b>", message: "<img src=x onerror=window.__owned=1>", details: "d", device: "" },
    { id: "b", ts: 2, source: "system", title: "s", message: "same", details: "same", device: "iPad" },
  ];
  const page = await openWithBridge(browser, server.base, [state({ errors })]);
  await page.waitForFunction(() => document.getElementById("errBadge").textContent === "2");
  await page.click("#tabErrors");
  assert.equal(await page.locator("#errors .err").count(), 2);
  assert.equal(await page.locator("#errors details").count(), 1);  // details equal to the message show none
  await page.click('[data-filter="ui"]');
  assert.equal(await page.locator("#errors .err").count(), 1);
  assert.equal(await text(page, "#errors .title"), "<b>t</b>");
  assert.equal(await page.locator("#errors img").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await text(page, "#errBadge"), "2");
  await page.close();
});

test("errors: rows follow new states and open details stay open", async () => {
  const err = (id, ts, details) => ({ id, ts, source: "generation", title: "Ошибка генерации", message: "m" + id, details, device: "" });
  const page = await openWithBridge(browser, server.base, [
    state({ errors: [err("a", 1, "da"), err("b", 2, "db")] }),
    state({ errors: [err("c", 3, "dc"), err("a", 1, "da"), err("b", 2, "db")] }),
    state({ errors: [err("a", 1, "ma")] }),
  ]);
  await page.waitForFunction(() => document.getElementById("errBadge").textContent === "2");
  await page.click("#tabErrors");
  // The page learns of an opened row from its "toggle" event, which comes a
  // moment after the click: the next poll must find it known.
  const toggled = page.evaluate(() => new Promise((done) =>
    document.getElementById("errors").addEventListener("toggle", done, { capture: true, once: true })));
  await page.click("#errors .err:nth-child(2) summary");  // the first row follows the empty note
  await toggled;
  await page.clock.fastForward(1500);
  await page.waitForFunction(() => document.getElementById("errBadge").textContent === "3");
  assert.deepEqual(await page.locator("#errors .err .sel:not(pre)").allInnerTexts(), ["mc", "ma", "mb"]);
  assert.deepEqual(await page.locator("#errors details").evaluateAll((ds) => ds.map((d) => [d.dataset.id, d.open])),
    [["c", false], ["a", true], ["b", false]]);
  await page.clock.fastForward(1500);
  await page.waitForFunction(() => document.getElementById("errBadge").textContent === "1");
  assert.equal(await page.locator("#errors .err").count(), 1);
  assert.equal(await page.locator("#errors details").count(), 0);  // details equal to the message now
  await page.close();
});

test("update banner: shown, dismissed for its version, required cannot be hidden", async () => {
  const page = await openWithBridge(browser, server.base, [state({ updates: { status: "available", available: true, version: "1.2.0" } })]);
  await page.waitForFunction(() => !document.getElementById("upd").classList.contains("hidden"));
  assert.equal(await text(page, "#updTitle"), "Доступно обновление v1.2.0");
  await page.click("#updDismiss");
  assert.equal(await page.locator("#upd").isVisible(), false);
  await page.clock.fastForward(3000);
  assert.equal(await page.locator("#upd").isVisible(), false);
  await page.close();

  const required = await openWithBridge(browser, server.base, [state({ updates: { status: "available", available: true, version: "2.0.0", update_required: true } })]);
  await required.waitForFunction(() => !document.getElementById("upd").classList.contains("hidden"));
  assert.equal(await required.locator("#updDismiss").isVisible(), false);
  assert.equal(await text(required, "#updTitle"), "Требуется обновление v2.0.0");
  await required.close();
});

// An engine build without a pinned archive, as the activity feed words it
// (the engine renamed), and in English.
const UNPINNED_RU = "Для сборки Ядро генерации «amd» не задана контрольная сумма архива. Что делать: запустите движок " +
  "сами и укажите его адрес в настройке comfy_url (или в переменной окружения VELMORA_COMFY_URL) либо соберите " +
  "Velmora Studio с контрольной суммой архива (cmake -DCOMFY_SHA256_AMD=<SHA-256>)";
const UNPINNED_EN = "No archive checksum is built in for the engine build “amd”. What to do: run an engine yourself " +
  "and put its address in the comfy_url setting (or the VELMORA_COMFY_URL environment variable), or build Velmora " +
  "Studio with the archive's checksum (cmake -DCOMFY_SHA256_AMD=<SHA-256>)";

test("language: examples, an exact round trip, data-no-i18n", async () => {
  const events = [{ id: "e1", ts: 1, kind: "startup", message: "Движок генерации готов" }];
  const errors = [{ id: "r1", ts: 2, source: "system", title: "Ошибка системы", message: "Не удалось открыть", details: "trace", device: "" }];
  const page = await openWithBridge(browser, server.base, [state({ engine: engine({ online: true, state: "running", queue: 3 }), events, errors })]);
  await page.waitForFunction(() => document.getElementById("queueText").textContent === "Очередь: 3");
  const examples = await page.evaluate((unpinned) => ["Очередь: 3", "75 с", "1 мин 15 с", "2 мин", "45% · 1 мин 5 с", "24 ГБ",
    "Видеокарта: RTX 4090 · Профиль: Максимум скорости", "Ошибка генерации «Модель»", "http://x", "AMD Radeon",
    "Ошибка установки/настройки: " + unpinned, "Ошибка установки движка: " + unpinned]
    .map((t) => trLauncher(t, "en")), UNPINNED_RU);
  assert.deepEqual(examples, ["Queue: 3", "75 s", "1m 15s", "2m", "45% · 1m 5s", "24 GB",
    "GPU: RTX 4090 · Profile: Max Speed", "Generation error “Model”", "http://x", "AMD Radeon",
    "Install/setup error: " + UNPINNED_EN, "Engine install error: " + UNPINNED_EN]);
  const before = await page.evaluate(() => document.body.innerText);
  await page.evaluate(() => setLauncherLang("en"));
  assert.equal(await text(page, "#queueText"), "Queue: 3");
  assert.equal(await text(page, "#tabActivity"), "Events");
  assert.equal(await text(page, "#langBtn"), "RU");
  assert.equal(await page.locator("#events .ev span").nth(2).textContent(), "Generation engine ready");
  assert.deepEqual(await page.locator("#errors .err").first().locator(".tag, .sel, button, summary").allTextContents(),
    ["System · PC", "Copy", "Failed to открыть", "Technical details", "trace"]);
  assert.equal(await page.evaluate(() => getLauncherLang()), "en");
  await page.evaluate(() => setLauncherLang("ru"));
  assert.equal(await page.evaluate(() => document.body.innerText), before);
  await page.close();
});

test("without a bridge the page asks the routes itself", async () => {
  const page = await browser.newPage();
  await page.goto(server.base + "/launcher");
  await page.waitForFunction(() => document.getElementById("ver").textContent === "v0.1.0-beta");
  const answer = await page.evaluate(() => callApi("set_gpu_profile", "/api/launcher/gpu-profile", { profile: "nope" }));
  assert.deepEqual(answer, { detail: "Unknown GPU profile", code: "unknown_profile", params: {}, http_status: 400, ok: false });
  await page.close();
});
