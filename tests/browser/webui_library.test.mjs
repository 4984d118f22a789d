// The library screen against a library of 10,000 pictures: the virtual
// grid keeps a few hundred thumbnails in the page while it scrolls to the
// last one; search and filters; the item view with its parameters,
// favourite, download and delete (seen by a second page through the
// event); uploads of files and from a link, with their refusals; a ZIP of
// a selection; and markup in a file name or a picture's metadata shown as
// text.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { fillLibrary } from "./library_fixture.mjs";
import { makePng } from "./png.mjs";
import { zipEntries } from "./zip.mjs";
import { assertAccessible, assertNoProblems, openStudio, startStudio } from "./webui.mjs";

const COUNT = 10_000;
// The page may hold a few hundred thumbnails, never the library.
const MAX_CELLS = 300;
const picture = (n) => `Picture ${String(n).padStart(5, "0")}`;
const LIGHTHOUSES = [0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000].map((n) => `${picture(n)} lighthouse`);
const FAVOURITES = [500, 1500, 2500, 3500, 4500, 5500, 6500, 7500, 8500, 9500].map(picture);

let studio;
let fixture;
before(async () => {
  studio = await startStudio();
  // The upload is the newest item, then the rows: 10,000 items in all.
  fixture = await fillLibrary(studio.server, COUNT - 1, {
    extra: (n) => (n % 1000 === 0 && n < 9000 ? "lighthouse" : ""),
    favorite: (n) => n % 1000 === 500,
  });
});
after(async () => { await studio?.stop(); });

async function openLibrary() {
  const page = await openStudio(studio, "/?view=library");
  await page.getByRole("grid", { name: "Картинки библиотеки" }).getByRole("gridcell").first().waitFor();
  return page;
}

const grid = (page) => page.getByRole("grid", { name: "Картинки библиотеки" });
const cell = (page, name) => grid(page).getByRole("gridcell", { name, exact: true });

// The names of the cells in the page, in order.
const cellNames = (page) => grid(page).getByRole("gridcell").evaluateAll((cells) => cells.map((c) => c.getAttribute("aria-label")));

test("10,000 pictures scroll from the first to the last with a few hundred thumbnails in the page", async () => {
  const page = await openLibrary();
  // Scrolls one screen at a time; at the end of what is loaded, waits for
  // the next page. Counts the cells and thumbnails after every step.
  const seen = await grid(page).evaluate(async (g, last) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rows = () => g.getAttribute("aria-rowcount");
    let most = { cells: 0, thumbs: 0 };
    let steps = 0;
    while (!g.querySelector(`[role=gridcell][aria-label="${last}"]`)) {
      const before = rows();
      g.scrollTop += g.clientHeight;
      await frame();
      if (g.scrollTop + g.clientHeight >= g.scrollHeight - 1 && rows() === before) {
        await new Promise((grown) => new MutationObserver(grown).observe(g, { attributes: true, attributeFilter: ["aria-rowcount"] }));
        await frame();
      }
      most = {
        cells: Math.max(most.cells, g.querySelectorAll("[role=gridcell]").length),
        thumbs: Math.max(most.thumbs, document.querySelectorAll("img").length),
      };
      steps++;
    }
    return { ...most, steps };
  }, picture(COUNT - 2));
  console.log(`at 1280 × 800: at most ${seen.cells} cells and ${seen.thumbs} thumbnails in the page over ${seen.steps} screens`);
  assert.ok(seen.cells > 0 && seen.cells <= MAX_CELLS, `cells: ${seen.cells}`);
  assert.ok(seen.thumbs <= MAX_CELLS, `thumbnails: ${seen.thumbs}`);
  await cell(page, picture(COUNT - 2)).scrollIntoViewIfNeeded();

  // At 4K the grid takes more columns and still holds a few hundred.
  const columns = Number(await grid(page).getAttribute("aria-colcount"));
  await page.setViewportSize({ width: 3840, height: 2160 });
  await grid(page).evaluate((g) => { g.scrollTop = g.scrollHeight / 2; });
  await page.waitForFunction((before) => Number(document.querySelector("[role=grid]").getAttribute("aria-colcount")) > before, columns);
  const at4k = await grid(page).getByRole("gridcell").count();
  console.log(`at 3840 × 2160: ${at4k} cells in the page`);
  assert.ok(at4k <= MAX_CELLS, `cells at 4K: ${at4k}`);
  assertNoProblems(page);
});

test("the grid is used by keyboard: arrows move, Enter opens, Escape closes; it and the item view pass axe", async () => {
  const page = await openLibrary();
  await assertAccessible(page);
  const first = grid(page).getByRole("gridcell").first();
  await first.focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowDown");
  const columns = Number(await grid(page).getAttribute("aria-colcount"));
  // Cell 0 is the upload, cell n + 1 is Picture n.
  const focused = picture(columns + 2 - 1);
  await cell(page, focused).and(page.locator(":focus")).waitFor();
  await page.keyboard.press("Enter");
  const view = page.getByRole("dialog", { name: "Генерация" });
  await view.getByText(focused, { exact: true }).waitFor();
  await assertAccessible(page);
  await page.keyboard.press("ArrowRight");
  await view.getByText(picture(columns + 2), { exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await view.waitFor({ state: "detached" });
  assertNoProblems(page);
});

test("search and the filters narrow the grid", async () => {
  const page = await openLibrary();
  await page.getByRole("searchbox", { name: "Поиск" }).fill("LightHouse");
  await page.waitForFunction((n) => document.querySelectorAll("[role=gridcell]").length === n, LIGHTHOUSES.length);
  assert.deepEqual(await cellNames(page), LIGHTHOUSES);
  await page.getByRole("searchbox", { name: "Поиск" }).fill("");
  await page.getByRole("checkbox", { name: "Только избранное" }).check();
  await page.waitForFunction((n) => document.querySelectorAll("[role=gridcell]").length === n, FAVOURITES.length);
  assert.deepEqual(await cellNames(page), FAVOURITES);
  await page.getByRole("checkbox", { name: "Только избранное" }).uncheck();
  await page.getByRole("combobox", { name: "Источник" }).selectOption("upload");
  await page.waitForFunction(() => document.querySelectorAll("[role=gridcell]").length === 1);
  assert.deepEqual(await cellNames(page), ["source.png"]);
  await page.getByRole("combobox", { name: "Маска" }).selectOption("with");
  await page.getByText("Ничего не найдено").waitFor();
  assertNoProblems(page);
});

test("the item view shows the parameters, marks a favourite, downloads the picture and deletes it; a second page sees it leave", async () => {
  const page = await openLibrary();
  const other = await openLibrary();
  const name = picture(3);
  const id = fixture.ids[3];
  await cell(page, name).click();
  const view = page.getByRole("dialog", { name: "Генерация" });
  const params = view.getByRole("definition");
  for (const text of [name, "Fixture flow", "3", "8 × 8", "20"]) await params.getByText(text, { exact: true }).first().waitFor();

  // A toggle named for what it does; its state is its pressed state.
  await view.getByRole("button", { name: "В избранное", exact: true, pressed: false }).click();
  await view.getByRole("button", { name: "В избранное", exact: true, pressed: true }).waitFor();
  await other.getByRole("checkbox", { name: "Только избранное" }).check();
  await cell(other, name).waitFor();
  await other.getByRole("checkbox", { name: "Только избранное" }).uncheck();

  const saving = page.waitForEvent("download");
  await view.getByRole("button", { name: "Скачать" }).click();
  const saved = await saving;
  assert.equal(saved.suggestedFilename(), `velmora_${id}.png`);
  assert.equal(readFileSync(await saved.path()).subarray(1, 4).toString("latin1"), "PNG");

  await cell(other, name).waitFor();
  await view.getByRole("button", { name: "Удалить" }).click();
  await view.getByRole("button", { name: "Да, удалить" }).click();
  await view.waitFor({ state: "detached" });
  await cell(page, name).waitFor({ state: "detached" });
  await cell(other, name).waitFor({ state: "detached" });
  assertNoProblems(page);
  assertNoProblems(other);
});

test("a ZIP of a selection made by checkbox, Ctrl-click and Shift-click holds those pictures", async () => {
  const page = await openLibrary();
  await cell(page, picture(10)).getByRole("checkbox").click();
  await cell(page, picture(12)).click({ modifiers: ["Control"] });
  await cell(page, picture(14)).click({ modifiers: ["Shift"] });
  const bar = page.getByRole("toolbar", { name: "Выбранные картинки" });
  await bar.getByText("Выбрано: 4").waitFor();
  const ids = [10, 12, 13, 14].map((n) => fixture.ids[n]);
  for (const n of [10, 12, 13, 14]) assert.equal(await cell(page, picture(n)).getAttribute("aria-selected"), "true");

  const saving = page.waitForEvent("download");
  await bar.getByRole("button", { name: "Скачать ZIP" }).click();
  const saved = await saving;
  assert.equal(saved.suggestedFilename(), "velmora-gallery-4.zip");
  const entries = zipEntries(readFileSync(await saved.path()));
  // Numbered 01 to 04 in the order sent, each the picture of one selected id.
  assert.deepEqual(entries.map((e) => e.name.slice(0, 3)), ["01_", "02_", "03_", "04_"]);
  assert.deepEqual(entries.map((e) => e.name.slice(3)).sort(), ids.map((id) => `velmora_${id}.png`).sort());
  assert.ok(entries.every((e) => e.png));
  await bar.getByRole("button", { name: "Снять выбор" }).click();
  await bar.waitFor({ state: "detached" });
  assertNoProblems(page);
});

test("a picture uploaded from a file joins the grid of every page; a failed upload is tried again without choosing the file again", async () => {
  const page = await openLibrary();
  const other = await openLibrary();
  // The first attempt meets a refusal on its way; the second reaches the server.
  let refused = false;
  await page.route("**/api/library/upload", (route) => {
    if (refused) return route.continue();
    refused = true;
    return route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ detail: "Busy right now" }) });
  });
  await page.getByLabel("Загрузить картинки").setInputFiles({ name: "harbour.png", mimeType: "image/png", buffer: makePng({ width: 40, height: 30 }) });
  const uploads = page.getByRole("list", { name: "Загрузки" });
  await uploads.getByRole("alert").getByText("Busy right now").waitFor();
  await uploads.getByRole("button", { name: "Повторить загрузку harbour.png" }).click();
  await uploads.waitFor({ state: "detached" });
  await cell(page, "harbour.png").waitFor();
  await cell(other, "harbour.png").waitFor();

  await page.getByLabel("Загрузить картинки").setInputFiles({ name: "notes.png", mimeType: "image/png", buffer: Buffer.from("just text") });
  await uploads.getByRole("alert").getByText("Это не картинка").waitFor();
  await uploads.getByRole("button", { name: "Убрать notes.png" }).click();
  await uploads.waitFor({ state: "detached" });
  assertNoProblems(page, 503, 415);
  assertNoProblems(other);
});

test("a link to a picture on this PC is refused at the link field, which keeps the address", async () => {
  // A real picture on a loopback server: the studio refuses to fetch from
  // a private or loopback address before it connects.
  const served = createServer((_, res) => res.writeHead(200, { "Content-Type": "image/png" }).end(makePng()));
  await new Promise((r) => served.listen(0, "127.0.0.1", r));
  try {
    const page = await openLibrary();
    const address = `http://127.0.0.1:${served.address().port}/cat.png`;
    const field = page.getByRole("textbox", { name: "Ссылка на картинку" });
    await field.fill(address);
    await page.getByRole("button", { name: "Добавить по ссылке" }).click();
    await page.getByRole("alert").getByText("Ссылка ведёт на запрещённый адрес").waitFor();
    assert.equal(await field.inputValue(), address);
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    assert.equal(await field.evaluate((f) => document.getElementById(f.getAttribute("aria-describedby"))?.textContent), "Ссылка ведёт на запрещённый адрес");
    assertNoProblems(page, 403);
  } finally {
    served.close();
  }
});

test("markup in an uploaded file's name and in a picture's metadata is shown as text and never runs", async () => {
  const page = await openLibrary();
  // (The browser writes a double quote of a file name as %22, so none here.)
  const name = "<img src=x onerror=window.__ran=1>.png";
  const meta = {
    version: 1,
    software: "Velmora Studio",
    workflow_id: "sdxl",
    workflow: `<script>window.__ran=2</script>`,
    seed: 7,
    params: { note: `<b onmouseover="window.__ran=3">bold</b>`, steps: 12 },
  };
  const png = makePng({ width: 16, height: 16, texts: [["velmora", JSON.stringify(meta)]] });
  await page.getByLabel("Загрузить картинки").setInputFiles({ name, mimeType: "image/png", buffer: png });
  await cell(page, name).click();
  const view = page.getByRole("dialog", { name: "Загружено" });
  const params = view.getByRole("definition");
  for (const text of [name, meta.workflow, "7", meta.params.note, "12"]) await params.getByText(text, { exact: true }).waitFor();
  assert.equal(await view.locator("b, script").count(), 0);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assertNoProblems(page);
});

test("use again opens the picture's workflow on the generate screen", async () => {
  const { workflows } = await (await fetch(`${studio.server.base}/api/workflows`)).json();
  const workflow = workflows[0];
  const meta = { version: 1, software: "Velmora Studio", workflow_id: workflow.id, workflow: workflow.name, seed: 11, params: { seed: 11 } };
  const page = await openLibrary();
  await page.getByLabel("Загрузить картинки").setInputFiles({ name: "again.png", mimeType: "image/png", buffer: makePng({ texts: [["velmora", JSON.stringify(meta)]] }) });
  await cell(page, "again.png").click();
  await page.getByRole("dialog", { name: "Загружено" }).getByRole("button", { name: "Использовать снова" }).click();
  await page.getByRole("heading", { level: 1, name: "Генерация" }).waitFor();
  assert.equal(new URL(page.url()).searchParams.get("view"), "generate");
  assertNoProblems(page);
});
