// The generate loop against the stand-in engine: the results beside the
// form in view at 1024 × 768 and 2560 × 1440 without the page scrolling,
// the strip of the newest pictures after a reload, a seed that is new for
// every run unless kept and each picture's seed one click away, a picture
// taken into the image slot from the strip (by button and by dragging), a
// cancelled job's runs told in words, inpainting with a built-in workflow
// (the engine receives the mask) and its whole thumbnail, and a count above
// 16 refused at its field.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { generate, openGenerate } from "./generate_page.mjs";
import { until } from "./server.mjs";
import { makePng } from "./png.mjs";
import { assertAccessible, assertNoProblems, engineInput, enginePrompts, pixelsOf, pngHeader, startStudio, strokeOver } from "./webui.mjs";

// Steps slow enough that a cancel lands in the middle of a 16-run job.
const home = mkdtempSync(join(tmpdir(), "velmora-loop-"));
writeFileSync(join(home, "scenario.json"), JSON.stringify({ step_delay: 0.15, steps: 4 }));
let studio;
before(async () => {
  studio = await startStudio({ scenario: join(home, "scenario.json") });
});
after(async () => {
  await studio?.stop();
  rmSync(home, { recursive: true, force: true });
});

const jobsOf = async () => (await (await fetch(studio.server.base + "/api/jobs")).json()).jobs;
const newest = async () => (await (await fetch(studio.server.base + "/api/library?limit=1")).json()).items[0];
// Every seed input of a prompt the engine ran.
const seedsOf = (prompt) => Object.values(prompt).flatMap((n) => [n.inputs.seed, n.inputs.noise_seed]).filter((v) => typeof v === "number");

// The element's box lies wholly inside the window.
async function inWindow(page, locator) {
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  return box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
}

for (const viewport of [
  { width: 1024, height: 768 },
  { width: 2560, height: 1440 },
]) {
  test(`at ${viewport.width} × ${viewport.height} the picture is in view beside the form without the page scrolling, and the strip keeps it after a reload`, async () => {
    const { page, form, results } = await openGenerate(studio, viewport);
    const prompt = `a lighthouse at ${viewport.width}`;
    await generate(form, prompt);
    const picture = results.getByRole("img", { name: `Результат: ${prompt}` });
    await picture.waitFor();
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await picture.elementHandle());

    assert.deepEqual(
      await page.evaluate(() => [document.documentElement.scrollHeight - innerHeight, document.documentElement.scrollWidth - innerWidth]),
      [0, 0],
      "the page itself does not scroll",
    );
    assert.ok(await inWindow(page, picture), "the picture stands wholly in the window");
    const shownHeight = (await picture.boundingBox()).height;
    assert.ok(shownHeight >= viewport.height / 3, `the picture is shown large (${shownHeight} px)`);
    assert.ok(await inWindow(page, form.getByRole("button", { name: "Сгенерировать" })), "the generate button stays in view");
    if (viewport.width === 1024) {
      // The form is taller than the window: it scrolls on its own.
      assert.ok(await form.evaluate((el) => el.parentElement.scrollHeight > el.parentElement.clientHeight));
    }
    await results.getByText(`Сид: ${(await newest()).seed}`, { exact: true }).waitFor();
    await assertAccessible(page);

    await page.reload();
    await page
      .getByRole("list", { name: "Недавние изображения" })
      .getByRole("button", { name: `Показать крупно: ${prompt}` })
      .waitFor();
    assertNoProblems(page);
    await page.context().close();
  });
}

test("every run draws its own seed unless it is kept; a picture's seed is kept with one click", async () => {
  const { page, form, results } = await openGenerate(studio);
  const seedField = form.getByRole("spinbutton", { name: "Сид" });
  const lock = form.getByRole("button", { name: "Закрепить сид" });
  assert.equal(await lock.getAttribute("aria-pressed"), "false");
  assert.equal(await seedField.inputValue(), "");

  const before = (await enginePrompts(studio.engine.url)).length;
  await generate(form, "two seeds", 2);
  await results.getByRole("article", { name: "two seeds" }).getByText("Готово изображений: 2", { exact: true }).waitFor();
  const ran = (await enginePrompts(studio.engine.url)).slice(before).map(seedsOf);
  assert.equal(ran.length, 2);
  const [first, second] = ran.map((s) => s[0]);
  assert.ok(first > 0 && second > 0 && first !== second, `seeds ${first} and ${second}`);

  // Each picture shows the seed it got; the strip shows the other one large.
  const [job] = await jobsOf();
  assert.deepEqual(job.runs.map((r) => r.seed).sort(), [first, second].sort());
  const strip = page.getByRole("list", { name: "Недавние изображения" });
  const other = job.runs[1];
  await strip.getByRole("listitem").filter({ has: page.locator(`img[src$="${other.results[0]}/thumb"]`) }).getByRole("button", { name: "Показать крупно: two seeds" }).click();
  await results.getByText(`Сид: ${other.seed}`, { exact: true }).waitFor();

  // Reuse it: the field holds it, kept, and the next run gets it.
  await results.getByRole("figure").getByRole("button", { name: "Взять этот сид" }).click();
  assert.equal(await seedField.inputValue(), String(other.seed));
  assert.equal(await lock.getAttribute("aria-pressed"), "true");
  await generate(form, "the kept seed");
  await results.getByRole("article", { name: "the kept seed" }).getByText("Готово", { exact: true }).waitFor();
  assert.deepEqual(seedsOf((await enginePrompts(studio.engine.url)).at(-1)), [other.seed]);

  // Unlocked, the field is empty again and the seed new.
  await lock.click();
  assert.equal(await seedField.inputValue(), "");
  await generate(form, "a new seed again");
  await results.getByRole("article", { name: "a new seed again" }).getByText("Готово", { exact: true }).waitFor();
  assert.notDeepEqual(seedsOf((await enginePrompts(studio.engine.url)).at(-1)), [other.seed]);
  assertNoProblems(page);
  await page.context().close();
});

test("a picture of the strip goes into the image slot by its button and by dragging it there", async () => {
  const { page, form, results } = await openGenerate(studio);
  await generate(form, "a picture to start from");
  await results.getByRole("img", { name: "Результат: a picture to start from" }).waitFor();
  const slot = form.getByRole("region", { name: "Холст" });
  await results.getByRole("figure").getByRole("button", { name: "В слот «Холст»" }).click();
  await slot.getByRole("img", { name: "Холст", exact: true }).waitFor();
  await slot.getByRole("button", { name: "Убрать изображение" }).click();
  await slot.getByRole("img", { name: "Холст", exact: true }).waitFor({ state: "detached" });

  const thumb = page.getByRole("list", { name: "Недавние изображения" }).getByRole("button", { name: "Показать крупно: a picture to start from" });
  await thumb.dragTo(slot.getByRole("group"));
  await slot.getByRole("img", { name: "Холст", exact: true }).waitFor();
  const { width, height } = await newest();
  assert.deepEqual(await slot.getByRole("img", { name: "Холст", exact: true }).evaluate((img) => [img.naturalWidth, img.naturalHeight]), [width, height]);
  assertNoProblems(page);
  await page.context().close();
});

test("a job cancelled after its first pictures says how many were made and how many runs were cancelled, in the queue too", async () => {
  const { page, form, results } = await openGenerate(studio);
  const prompt = "sixteen foxes\nin a row";
  await generate(form, prompt, 16);
  const card = results.getByRole("article", { name: "sixteen foxes" });
  await until(async () => (await jobsOf())[0]?.results.length >= 2, "two pictures of the job");
  await card.getByRole("button", { name: "Отменить" }).click();
  await card.getByText(/^Отменено · готово \d+ из 16$/).waitFor();

  const [job] = await jobsOf();
  const made = job.results.length;
  const cancelled = job.runs.filter((r) => r.status === "cancelled").length;
  assert.equal(job.status, "done");
  assert.equal(job.completed, 16);
  assert.ok(made >= 2 && cancelled >= 1 && made + cancelled === 16, `${made} made, ${cancelled} cancelled`);
  for (const where of [card, page]) {
    if (where === page) {
      await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Очередь" }).click();
      await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
    }
    const shown = where === page ? page.getByRole("article", { name: "sixteen foxes" }) : card;
    await shown.getByText(`Отменено · готово ${made} из 16`, { exact: true }).waitFor();
    await shown.getByText(`Готово изображений: ${made}`, { exact: true }).waitFor();
    await shown.getByText(`Отменено прогонов: ${cancelled} из 16`, { exact: true }).waitFor();
    assert.equal(await shown.getByText("16 из 16").count(), 0);
  }
  // The queue's card: the prompt's first line, the workflow and the time.
  const queued = page.getByRole("article", { name: "sixteen foxes" });
  await queued.getByText("SDXL", { exact: true }).waitFor();
  assert.match(await queued.locator("time").textContent(), /^\d\d:\d\d$/);
  assert.match(job.prompt, /^sixteen foxes/, "the job names its prompt");
  await assertAccessible(page);
  assert.ok((await fetch(studio.server.base + "/api/status")).ok, "the server still answers");
  assertNoProblems(page);
  await page.context().close();
});

test("a built-in workflow inpaints: the brush on its canvas slot, the mask reaching the engine, a whole thumbnail", async () => {
  const { page, form } = await openGenerate(studio, { width: 1024, height: 768 });
  const slot = form.getByRole("region", { name: "Холст" });
  const picture = makePng({ width: 200, height: 100, rgb: [0x30, 0x60, 0xc0] });
  await slot.getByLabel("Выбрать файл").setInputFiles({ name: "photo.png", mimeType: "image/png", buffer: picture });
  const mask = slot.getByRole("img", { name: "Маска: Холст" });
  await mask.waitFor();
  // The mask's tools and the slot's buttons each keep their own place.
  const clear = await slot.getByRole("button", { name: "Очистить маску" }).boundingBox();
  const choose = await slot.getByText("Выбрать файл", { exact: true }).boundingBox();
  assert.ok(clear.y + clear.height <= choose.y || choose.y + choose.height <= clear.y, `"Очистить маску" ${JSON.stringify(clear)} over "Выбрать файл" ${JSON.stringify(choose)}`);

  await mask.scrollIntoViewIfNeeded();
  await strokeOver(page, mask, [[0.2, 0.5], [0.8, 0.5]]);
  await generate(form, "a hat");
  await page.getByRole("region", { name: "Последнее задание" }).getByRole("article", { name: "a hat" }).getByText("Готово", { exact: true }).waitFor();

  // The graph inpaints through the canvas's latent, and the picture carries the mask.
  const sent = (await enginePrompts(studio.engine.url)).at(-1);
  assert.equal(sent.encode_velmora_mask?.class_type, "SetLatentNoiseMask");
  const loader = Object.values(sent).find((n) => n.class_type === "LoadImage");
  const input = engineInput(studio.engine.url, loader.inputs.image);
  assert.deepEqual(await pngHeader(input), { width: 200, height: 100, colourType: 6 });
  assert.deepEqual((await pixelsOf(page, input, [[100, 50], [2, 2]])).map((p) => p[3]), [0, 255]);

  // The thumbnail shows the whole picture, not only what was repainted.
  const item = await newest();
  assert.equal(item.params.masked, true);
  const kept = await pixelsOf(page, `${studio.server.base}/api/library/${item.id}/thumb`, [[2, 2], [20, 12]]);
  assert.deepEqual(kept.map((p) => p[3]), [255, 255], "the kept part of the thumbnail is opaque");
  assertNoProblems(page);
  await page.context().close();
});

test("a count above 16 is refused at its field with the limit, and nothing is sent", async () => {
  const { page, form } = await openGenerate(studio);
  const count = form.getByRole("spinbutton", { name: "Количество" });
  const before = (await jobsOf()).length;
  await count.fill("17");
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await form.getByRole("alert").getByText("Не больше 16", { exact: true }).waitFor();
  assert.equal(await count.getAttribute("aria-invalid"), "true");
  assert.equal(await count.inputValue(), "17", "the field keeps what was typed");
  assert.equal((await jobsOf()).length, before);
  await count.fill("16");
  assert.equal(await form.getByRole("alert").count(), 0);
  assertNoProblems(page);
  await page.context().close();
});
