// The results of the daily loop against the stand-in engine: a job cancelled
// part way says so in the cancelled colour and in both languages, a wholly
// cancelled one shows no older picture large, the live preview stays above
// the strip with the queue's link clickable, a batch is a grid with each
// picture's seed, the strip's buttons say their names in words (uncut in
// both languages), a refused send is said in view by the send bar, fast
// mode's own model is an SD 1.5 one, the prompt history is used from the
// keyboard, and no screen's accessible names glue words together.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { generate, openGenerate } from "./generate_page.mjs";
import { until, untilEngineOnline } from "./server.mjs";
import { assertAccessible, assertNoProblems, openStudio, SCREENS, setLanguage, startStudio } from "./webui.mjs";

// Runs of two seconds each: a cancel lands inside the run it aims at. The
// engine's checkpoints lie in a folder on this PC, for the model index: an
// SDXL one, an SD 1.5 one and one of no known family.
const home = mkdtempSync(join(tmpdir(), "velmora-results-"));
const checkpoints = join(home, "models", "checkpoints");
const CHECKPOINTS = ["sd_xl_base_1.0.safetensors", "v1-5-pruned-emaonly.safetensors", "mystery.safetensors"];
mkdirSync(checkpoints, { recursive: true });
for (const name of CHECKPOINTS) writeFileSync(join(checkpoints, name), Buffer.alloc(1000, 1));
writeFileSync(
  join(home, "scenario.json"),
  JSON.stringify({ step_delay: 0.5, steps: 4, models: { checkpoints: CHECKPOINTS }, folder_paths: { checkpoints: [[checkpoints], [".safetensors"]] } }),
);
let studio;
before(async () => {
  studio = await startStudio({ scenario: join(home, "scenario.json") });
  await untilEngineOnline(studio.server, "the engine online");
});
after(async () => {
  await studio?.stop();
  rmSync(home, { recursive: true, force: true });
});

const base = () => studio.server.base;
const jobsOf = async () => (await (await fetch(base() + "/api/jobs")).json()).jobs;

const finished = (prompt) => until(async () => (await jobsOf()).some((j) => j.prompt === prompt && !["pending", "queued", "running"].includes(j.status)), `"${prompt}" finished`);

// The text colour of an element, and of the theme's "done" colour.
const colours = (locator) =>
  locator.evaluate((el) => {
    const probe = document.createElement("span");
    probe.style.color = "var(--ok)";
    document.body.append(probe);
    const ok = getComputedStyle(probe).color;
    probe.remove();
    return { own: getComputedStyle(el).color, ok };
  });

test("a job cancelled after its first picture reads as cancelled with what it made, in the cancelled colour and in English too", async () => {
  const { page, form, results } = await openGenerate(studio);
  await generate(form, "three herons", 3);
  const card = results.getByRole("article", { name: "three herons" });
  await until(async () => (await jobsOf())[0]?.results.length >= 1, "the first picture");
  await card.getByRole("button", { name: "Отменить" }).click();
  await finished("three herons");
  const [job] = await jobsOf();
  const made = job.results.length;
  assert.equal(job.status, "done", "the server keeps a job with pictures as done");
  assert.ok(made >= 1 && made < 3, `${made} made`);

  for (const where of ["results", "queue"]) {
    if (where === "queue") {
      await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Очередь" }).click();
      await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
    }
    const shown = page.getByRole("article", { name: "three herons" });
    const status = shown.getByText(`Отменено · готово ${made} из 3`, { exact: true });
    await status.waitFor();
    assert.equal(await shown.getByText("Готово", { exact: true }).count(), 0);
    const { own, ok } = await colours(status);
    assert.notEqual(own, ok, "not in the done colour");
    assert.equal(await shown.getAttribute("data-status"), "cancelled");
  }

  assert.equal((await setLanguage(studio.server, "en")).status, 200);
  try {
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Queue" }).waitFor();
    await page.getByRole("article", { name: "three herons" }).getByText(`Cancelled · ${made} of 3 done`, { exact: true }).waitFor();
  } finally {
    assert.equal((await setLanguage(studio.server, "ru")).status, 200);
  }
  assertNoProblems(page);
  await page.context().close();
});

test("after a whole cancel the last picture no longer stands large under the cancelled job", async () => {
  const { page, form, results } = await openGenerate(studio);
  await generate(form, "an earlier picture");
  await results.getByRole("img", { name: "Результат: an earlier picture" }).waitFor();

  await generate(form, "never made", 2);
  const card = results.getByRole("article", { name: "never made" });
  await card.getByText("Выполняется", { exact: true }).waitFor();
  await card.getByRole("button", { name: "Отменить" }).click();
  await card.getByText("Отменено", { exact: true }).waitFor();
  const job = (await jobsOf()).find((j) => j.prompt === "never made");
  assert.deepEqual([job.status, job.results.length], ["cancelled", 0]);
  assert.equal(await results.getByRole("figure").count(), 0, "no picture large");
  assert.equal(await results.getByRole("img", { name: "Результат: an earlier picture" }).count(), 0);
  // The strip still holds it, to show large by choice.
  await page.getByRole("list", { name: "Недавние изображения" }).getByRole("button", { name: "Показать крупно: an earlier picture" }).first().click();
  await results.getByRole("img", { name: "Результат: an earlier picture" }).waitFor();
  assert.ok((await fetch(base() + "/api/status")).ok, "the server still answers");
  assertNoProblems(page);
  await page.context().close();
});

for (const viewport of [
  { width: 1024, height: 768 },
  { width: 1440, height: 900 },
]) {
  test(`at ${viewport.width} × ${viewport.height} a running job's preview stays above the strip and the queue's link takes a click`, async () => {
    const { page, form, results } = await openGenerate(studio, viewport);
    const strip = page.getByRole("list", { name: "Недавние изображения" });
    if ((await strip.count()) === 0) {
      await generate(form, "for the strip");
      await finished("for the strip");
      await strip.waitFor();
    }
    const prompt = `a preview at ${viewport.width}`;
    await generate(form, prompt, 2);
    const card = results.getByRole("article", { name: prompt });
    const preview = card.getByRole("img", { name: "Предпросмотр: SDXL" });
    await preview.waitFor();
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await preview.elementHandle());

    const shown = await preview.boundingBox();
    const below = await strip.boundingBox();
    assert.ok(shown.height >= 48, `the preview is shown (${shown.height} px)`);
    assert.ok(shown.y + shown.height <= below.y, `the preview (bottom ${shown.y + shown.height}) ends above the strip (top ${below.y})`);
    const link = results.getByRole("link", { name: "Открыть очередь" });
    const box = await link.boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("a")?.textContent ?? null, [box.x + box.width / 2, box.y + box.height / 2]);
    assert.equal(hit, "Открыть очередь", "the link is what lies at its centre");
    assert.ok(box.y + box.height <= viewport.height, "the link is in the window");

    await card.getByRole("button", { name: "Отменить" }).click();
    await finished(prompt);
    await link.click();
    await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
    assertNoProblems(page);
    await page.context().close();
  });
}

test("a batch shows as a grid with each picture's seed, and the strip's buttons say their names in words", async (t) => {
  t.after(() => setLanguage(studio.server, "ru"));
  const { page, form, results } = await openGenerate(studio);
  await generate(form, "three kites", 3);
  await finished("three kites");
  const job = (await jobsOf()).find((j) => j.prompt === "three kites");
  assert.equal(job.results.length, 3);
  const grid = results.getByRole("list", { name: "Изображения задания: three kites" });
  await grid.waitFor();
  assert.equal(await results.getByRole("figure").count(), 0, "no one picture stands large over the batch");
  const cells = grid.getByRole("listitem");
  assert.equal(await cells.count(), 3);
  for (const run of job.runs) {
    const cell = cells.filter({ has: page.locator(`img[src$="${run.results[0]}/thumb"]`) });
    await cell.getByText(`Сид: ${run.seed}`, { exact: true }).waitFor();
  }
  // One of them large, with its seed.
  const second = job.runs[1];
  await cells.filter({ has: page.locator(`img[src$="${second.results[0]}/thumb"]`) }).getByRole("button", { name: "Показать крупно: three kites" }).click();
  await results.getByRole("figure").getByText(`Сид: ${second.seed}`, { exact: true }).waitFor();

  // Every button of the strip's pictures shows a word of its name, uncut,
  // and its whole name as its tooltip, in both languages.
  for (const [lang, stripName] of [["ru", "Недавние изображения"], ["en", "Recent pictures"]]) {
    if (lang === "en") {
      assert.equal((await setLanguage(studio.server, lang)).status, 200);
      await page.reload();
    }
    const strip = page.getByRole("list", { name: stripName });
    await strip.waitFor();
    const buttons = await strip.locator(".result-actions button").evaluateAll((list) =>
      list.map((b) => ({ name: b.getAttribute("aria-label") ?? "", title: b.title, words: [...b.querySelectorAll("span:not([aria-hidden])")].map((s) => s.textContent.trim()).join(" "), width: b.clientWidth, needed: b.scrollWidth })),
    );
    assert.ok(buttons.length >= 9, `${buttons.length} buttons`);
    for (const b of buttons) {
      assert.ok(b.words !== "" && b.name.toLowerCase().includes(b.words.toLowerCase()), `"${b.words}" in "${b.name}"`);
      assert.equal(b.title, b.name);
      assert.ok(b.width > 0 && b.needed <= b.width, `${lang}: "${b.words}" is not cut (${b.needed} px in ${b.width})`);
    }
    if (lang === "ru") {
      await strip.getByRole("button", { name: "Взять этот сид" }).first().waitFor();
      await assertAccessible(page);
    }
  }
  assertNoProblems(page);
  await page.context().close();
});

// A send refused, by the form (a count over its bound) or by the server
// (the engine gone), says so by the send bar, in the window at
// 1024 × 768 however far the long form reaches below it.
const REFUSED_SENDS = [
  { name: "a count over the bound", count: "1000", words: "Не больше 16" },
  { name: "the engine gone", count: "1", words: "Движок генерации недоступен", engineGone: true },
];
for (const row of REFUSED_SENDS) {
  test(`a send refused for ${row.name} is said in view beside the send bar`, async (t) => {
    const viewport = { width: 1024, height: 768 };
    const { page, form } = await openGenerate(studio, viewport);
    if (row.engineGone) {
      await studio.engine.stop();
      t.after(async () => {
        await studio.engine.start();
        await untilEngineOnline(studio.server, "the engine back");
      });
      await until(async () => !(await (await fetch(base() + "/api/status")).json()).comfy.online, "the engine offline");
    }
    await form.getByRole("textbox", { name: "Запрос" }).fill("refused in view");
    await form.getByRole("spinbutton", { name: "Количество" }).fill(row.count);
    await form.getByRole("button", { name: "Сгенерировать" }).click();
    const refusal = form.getByRole("alert").filter({ hasText: row.words });
    await refusal.waitFor();
    const box = await refusal.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `the refusal (${box.y}–${box.y + box.height}) is in the window`);
    const send = await form.getByRole("button", { name: "Сгенерировать" }).boundingBox();
    assert.ok(box.y >= send.y + send.height && box.y - (send.y + send.height) < 60, "it stands right under the send button");
    if (row.engineGone) assertNoProblems(page, 503);
    else assertNoProblems(page);
    await page.context().close();
  });
}

test("the prompt history opens with the focus in its search, and the arrow keys go into the list and back", async () => {
  const { page, form } = await openGenerate(studio);
  await page.evaluate(() => localStorage.setItem("velmora.prompts", JSON.stringify(["a castle in the fog", "a blue heron at dawn", "a red kite"])));
  await page.reload();
  await form.waitFor();
  await form.getByRole("button", { name: "История запросов" }).click();
  const dialog = page.getByRole("dialog", { name: "История запросов" });
  const search = dialog.getByRole("searchbox", { name: "Поиск по истории" });
  const focused = (locator) => locator.evaluate((el) => el === document.activeElement);
  await until(() => focused(search), "the focus in the search field");
  const entry = (name) => dialog.getByRole("button", { name, exact: true });
  for (const [key, where] of [
    ["ArrowDown", entry("a castle in the fog")],
    ["ArrowDown", entry("a blue heron at dawn")],
    ["ArrowUp", entry("a castle in the fog")],
    ["ArrowUp", search],
    ["ArrowDown", entry("a castle in the fog")],
    ["ArrowDown", entry("a blue heron at dawn")],
  ]) {
    await page.keyboard.press(key);
    assert.ok(await focused(where), `${key} to ${await where.evaluate((el) => el.textContent || el.getAttribute("aria-label"))}`);
  }
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await form.getByRole("textbox", { name: "Запрос" }).inputValue(), "a blue heron at dawn");
  assertNoProblems(page);
  await page.context().close();
});

test("fast mode offers SD 1.5 checkpoints only as its own model", async () => {
  const page = await openStudio(studio, "/");
  const newProject = page.getByRole("form", { name: "Новый проект" });
  await newProject.getByRole("textbox", { name: "Название" }).fill("Fast");
  await newProject.getByRole("button", { name: "Создать" }).click();
  const fast = page.getByRole("region", { name: "Быстрый режим" });
  const own = fast.getByRole("combobox", { name: "Своя модель SD 1.5" });
  await own.getByRole("option", { name: "v1-5-pruned-emaonly.safetensors" }).waitFor({ state: "attached" });
  assert.deepEqual((await (await fetch(base() + "/api/fast")).json()).checkpoints.sort(), [...CHECKPOINTS].sort(), "the engine offers all three");
  const offered = await own.getByRole("option").allTextContents();
  assert.deepEqual(offered.slice(1), ["v1-5-pruned-emaonly.safetensors"]);
  assertNoProblems(page);
  await page.context().close();
});

// Words run together ("FP8Рекомендуется": a small letter or digit before a
// capital of the other script), or a word said twice ("Слой Слой 1"), in
// any case; a quoted name is a word apart.
function glued(name) {
  const text = name.replace(/[«»“”"]/g, "|");
  return /[0-9a-zа-яё][А-ЯЁ]|[а-яё][A-Z]/u.test(text) || /(?<![\p{L}\p{N}])(\p{L}{2,})\s+\1(?![\p{L}\p{N}])/iu.test(text);
}
// The glued names of an ARIA snapshot, as "role \"name\"".
const gluedIn = (snapshot) =>
  [...snapshot.matchAll(/^\s*- (\w+) "((?:[^"\\]|\\.)*)"/gm)].filter(([, , name]) => glued(name)).map(([, role, name]) => `${role} "${name}"`);

test("no screen has an accessible name that glues words together", async () => {
  assert.ok(glued("FP8Рекомендуется") && glued("Слой Слой 1 выше") && !glued("FP8 Рекомендуется") && !glued("Действия со слоем «Слой 1»") && !glued("LoRA SDXL"));
  const page = await openStudio(studio, "/");
  const found = [];
  for (const screen of SCREENS) {
    await page.goto(`${base()}/?view=${screen.view}`);
    await page.getByRole("heading", { level: 1, name: screen.ru }).waitFor();
    if (screen.view === "models") await page.getByText("Рекомендуется", { exact: true }).first().waitFor();
    await page.waitForLoadState("networkidle");
    found.push(...gluedIn(await page.locator("body").ariaSnapshot()).map((n) => `${screen.view}: ${n}`));
  }
  // A canvas with its layers.
  await page.goto(`${base()}/`);
  const newProject = page.getByRole("form", { name: "Новый проект" });
  await newProject.getByRole("textbox", { name: "Название" }).fill("Names");
  await newProject.getByRole("button", { name: "Создать" }).click();
  await page.getByRole("img", { name: "Холст проекта Names" }).waitFor();
  await page.getByRole("button", { name: /^Действия со слоем/ }).first().click();
  await page.getByRole("menu").waitFor();
  found.push(...gluedIn(await page.locator("body").ariaSnapshot()).map((n) => `canvas: ${n}`));
  assert.deepEqual(found, []);
  assertNoProblems(page);
  await page.context().close();
});
