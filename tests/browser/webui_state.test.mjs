// What the page keeps while the person moves around it, and what it says
// when the engine or a load fails: the last job sent stays on the generate
// screen across a screen change; the form stays while the engine is away
// and opens again when it returns; a refused load says so where its data
// would be, with "try again" (the refusals are the browser's answers to
// the page's requests: a real server does not refuse these on demand).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { engineOnline, until, untilEngineOnline } from "./server.mjs";
import { makePng } from "./png.mjs";
import { assertNoProblems, openStudio, setLanguage, startStudio } from "./webui.mjs";

let studio, engine, server, browser;

before(async () => {
  studio = await startStudio();
  ({ engine, server, browser } = studio);
  await untilEngineOnline(server);
});
after(async () => { await studio?.stop(); });

async function openGenerate() {
  const page = await openStudio({ browser, server }, "/?view=generate");
  await page.getByRole("heading", { level: 1, name: "Генерация" }).waitFor();
  return page;
}

test("the last job sent stays on the generate screen after another screen was shown", async () => {
  const page = await openGenerate();
  const form = page.getByRole("form", { name: "SDXL" });
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  const last = page.getByRole("region", { name: "Последнее задание" });
  await last.waitFor();
  const nav = page.getByRole("navigation", { name: "Разделы студии" });
  await nav.getByRole("link", { name: "Очередь" }).click();
  await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
  await nav.getByRole("link", { name: "Генерация" }).click();
  await form.waitFor();
  await last.waitFor();
  assertNoProblems(page);
  await page.context().close();
});

test("with the engine offline the form stays and says the engine's state; the workflow opens again when the engine returns", async () => {
  const page = await openGenerate();
  const form = page.getByRole("form", { name: "SDXL" });
  await form.waitFor();
  const main = page.getByRole("main");
  const waiting = main.getByRole("status").filter({ hasText: "Нет связи с движком генерации" });
  await engine.stop();
  await until(async () => !(await engineOnline(server)), "the server with the engine offline");
  // The form stays, and says what the status strip says, with what to do.
  await waiting.waitFor();
  await main.getByText("Запустите движок сами и укажите его адрес в настройках").waitFor();
  assert.ok(await form.isVisible(), "the form stays");
  // A page opened while the engine is away says the same, not "install a model".
  const fresh = await openGenerate();
  const freshMain = fresh.getByRole("main");
  await freshMain.getByRole("status").filter({ hasText: "Нет связи с движком генерации" }).waitFor();
  assert.equal(await freshMain.getByText(/установите модель/).count(), 0);
  // The engine returns: the workflow that was open opens again.
  await engine.start();
  await untilEngineOnline(server);
  await fresh.getByRole("form", { name: "SDXL" }).waitFor();
  await form.waitFor();
  assert.equal(await freshMain.getByRole("status").filter({ hasText: "Нет связи с движком генерации" }).count(), 0);
  assertNoProblems(page);
  assertNoProblems(fresh);
  await page.context().close();
  await fresh.context().close();
});

// Each load refused once, then let through: the page says what failed where
// the data would be, never "empty" or "loading" for ever, and "try again"
// brings the data.
const REFUSED_LOADS = [
  {
    what: "the workflow list",
    path: "/?view=generate",
    route: (u) => u.pathname === "/api/workflows",
    where: (page) => page.getByRole("navigation", { name: "Сценарии" }),
    then: (where) => where.getByRole("button", { name: /^SDXL/ }),
  },
  {
    what: "the library",
    path: "/?view=library",
    route: (u) => u.pathname === "/api/library",
    where: (page) => page.getByRole("main"),
    then: (where) => where.getByRole("grid"),
    never: /В библиотеке пока нет картинок/,
  },
  {
    what: "the queue",
    path: "/?view=queue",
    route: (u) => u.pathname === "/api/jobs",
    where: (page) => page.getByRole("main"),
    then: (where) => where.getByRole("list", { name: "Задания" }),
    never: /Заданий пока нет/,
    // The queue comes with "hello" too; the channel stays shut here.
    events: false,
  },
];

for (const c of REFUSED_LOADS) {
  test(`a refused load of ${c.what} says so, and "try again" loads it`, async () => {
    const page = await openStudio({ browser, server }, "/");
    if (c.events === false) await page.routeWebSocket(/\/api\/ws/, () => undefined);
    let refusing = true;
    await page.route((u) => c.route(u), async (route) => {
      if (!refusing) return route.continue();
      await route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ detail: "Сбой хранилища" }) });
    });
    await page.goto(server.base + c.path);
    const where = c.where(page);
    const failed = where.getByRole("alert").filter({ hasText: "Не удалось загрузить: Сбой хранилища" });
    await failed.waitFor();
    if (c.never) assert.equal(await where.getByText(c.never).count(), 0);
    refusing = false;
    await failed.getByRole("button", { name: "Попробовать снова" }).click();
    await c.then(where).waitFor();
    assert.equal(await failed.count(), 0);
    assertNoProblems(page, ...page.problems.filter((p) => p.includes("status of 500")).map(() => 500));
    await page.context().close();
  });
}

test("a refused item open and a refused library picker say so", async () => {
  const page = await openStudio({ browser, server }, "/?view=library");
  const grid = page.getByRole("grid");
  await grid.waitFor();
  await page.route((u) => /^\/api\/library\/[^/]+$/.test(u.pathname), (route) =>
    route.fulfill({ status: 404, contentType: "application/json", body: JSON.stringify({ detail: "Картинка не найдена" }) }));
  await grid.getByRole("gridcell").first().click();
  await page.getByRole("alert").filter({ hasText: "Не удалось загрузить: Картинка не найдена" }).waitFor();

  const fresh = await openStudio({ browser, server }, "/");
  await fresh.route((u) => u.pathname === "/api/library", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ detail: "Сбой хранилища" }) }));
  await fresh.goto(server.base + "/?view=generate");
  await fresh.getByRole("form", { name: "SDXL" }).getByRole("button", { name: "Из библиотеки" }).click();
  const picker = fresh.getByRole("dialog");
  await picker.getByRole("alert").filter({ hasText: "Не удалось загрузить: Сбой хранилища" }).waitFor();
  assert.equal(await picker.getByText("В библиотеке пока нет изображений").count(), 0);
  assertNoProblems(page, 404);
  // The results strip beside the form asks the library too, and says so.
  await fresh.getByRole("region", { name: "Результаты" }).getByRole("alert").filter({ hasText: "Не удалось загрузить: Сбой хранилища" }).waitFor();
  assertNoProblems(fresh, 500, 500);
  await page.context().close();
  await fresh.context().close();
});

test("the seed lock, the kept seed and the pictures in the form's slots survive a reload", async () => {
  const upload = new FormData();
  upload.append("file", new Blob([makePng({ width: 64, height: 48 })], { type: "image/png" }), "kept.png");
  const item = await (await fetch(server.base + "/api/library/upload", { method: "POST", body: upload })).json();
  const page = await openGenerate();
  const form = page.getByRole("form", { name: "SDXL" });
  const seed = form.getByRole("spinbutton", { name: "Сид" });
  const lock = form.getByRole("button", { name: "Закрепить сид" });
  await lock.click();
  await seed.fill("4242");
  const slot = form.getByRole("region", { name: "Холст" });
  const shown = slot.getByRole("img", { name: "Холст", exact: true });
  const size = () => shown.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
  await slot.getByRole("button", { name: "Из библиотеки" }).click();
  await page.getByRole("dialog").locator(`button:has(img[src*="${item.id}"])`).click();
  await shown.waitFor();

  await page.reload();
  await shown.waitFor();
  assert.deepEqual(await size(), [64, 48], "the library's picture is back");
  assert.equal(await seed.inputValue(), "4242");
  assert.equal(await lock.getAttribute("aria-pressed"), "true");

  // A picture from this device is kept as itself.
  await slot.getByRole("button", { name: "Убрать изображение" }).click();
  await slot.getByLabel("Выбрать файл").setInputFiles({ name: "own.png", mimeType: "image/png", buffer: makePng({ width: 40, height: 30 }) });
  await until(async () => (await shown.count()) === 1 && JSON.stringify(await size()) === "[40,30]", "the file in the slot");
  await page.reload();
  await shown.waitFor();
  assert.deepEqual(await size(), [40, 30], "the file is back");
  assertNoProblems(page);
  await page.context().close();
});


// The page's own words for the parameters it knows, in each language; no
// text of the other language and no raw key; numbers as the language
// writes them.
const LANGUAGES = [
  {
    lang: "ru",
    form: ["Запрос", "Негатив", "Сид", "Шаги", "Сила изменения", "Сэмплер", "Планировщик", "Версия модели", "VAE", "Холст"],
    foreign: /\b(Prompt|Negative|Seed|Steps|Sampler|Scheduler|Canvas)\b/,
    size: /\d\.\d+ ГБ/,
  },
  {
    lang: "en",
    form: ["Prompt", "Negative", "Seed", "Steps", "Denoise strength", "Sampler", "Scheduler", "Model version", "VAE", "Canvas"],
    foreign: /[А-Яа-яЁё]/,
    size: /\d,\d+ GB/,
  },
];

for (const l of LANGUAGES) {
  test(`the ${l.lang} page names every parameter in its own words and writes numbers its own way`, async (t) => {
    t.after(() => setLanguage(server, "ru"));
    assert.equal((await setLanguage(server, l.lang)).status, 200);
    const page = await openStudio({ browser, server }, "/?view=generate");
    const form = page.getByRole("form", { name: "SDXL" });
    await form.waitFor();
    const fields = form.locator("fieldset");
    for (const name of l.form) await form.getByText(name, { exact: true }).first().waitFor();
    const labels = await fields.locator("label, h3, legend").allInnerTexts();
    assert.deepEqual(labels.filter((x) => l.foreign.test(x)), [], "labels of the other language");

    // The item view: every parameter named, none by its raw key.
    await page.goto(server.base + "/?view=library");
    await page.getByRole("grid").getByRole("gridcell").first().click();
    const params = page.getByRole("dialog").locator("dl dt");
    await params.first().waitFor();
    const names = await params.allInnerTexts();
    assert.deepEqual(names.filter((n) => /^[a-z]+(_[a-z]+)+$|^(image_latent|exact_size|masked|inpaint)$|:/.test(n)), [], "raw keys");
    if (l.lang === "en") assert.deepEqual(names.filter((n) => l.foreign.test(n)), [], "Russian names");

    // Sizes in the catalog.
    await page.goto(server.base + "/?view=models");
    const catalog = page.getByRole("tabpanel");
    await catalog.getByRole("table").first().waitFor();
    assert.equal(l.size.test(await catalog.innerText()), false, "a size written in the other language's way");
    assertNoProblems(page);
    await page.context().close();
  });
}
