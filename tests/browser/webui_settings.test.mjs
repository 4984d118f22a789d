// The settings screen against the built server: the language switch
// changes every text of the page on its reload; a token is saved without
// ever being shown; a refused field shows the page's words under it, in
// view, and keeps what was typed; a folder list is edited by its rows.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { assertAccessible, assertNoProblems, openStudio, SCREENS, setLanguage, startStudio } from "./webui.mjs";

let studio;
before(async () => { studio = await startStudio(); });
after(async () => { await studio?.stop(); });

const status = async () => (await fetch(studio.server.base + "/api/status")).json();

async function openSettings(title = "Настройки", viewport) {
  const page = await openStudio(studio, "/?view=settings", viewport ? { viewport } : {});
  await page.getByRole("heading", { level: 1, name: title }).waitFor();
  const form = page.getByRole("form", { name: title });
  await form.getByRole("combobox", { name: title === "Настройки" ? "Язык" : "Language" }).waitFor();
  return { page, form };
}

// The texts the control is described by (its hint, state and refusal).
const description = (control) => control.evaluate((el) =>
  (el.getAttribute("aria-describedby") ?? "").split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" | "));

// The page's texts in Russian that are not the server's own (a workflow's
// labels or a preset's note come as the server sends them): none once the
// page is English. `answers` are the bodies the page received, and
// `answers.reading` the reads of those still coming in.
async function russianOfOurs(page, answers) {
  const texts = await page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.parentElement?.closest("option, script, style")) out.push(n.textContent);
    }
    return out;
  });
  // Every body the page had by then, read to its end.
  await Promise.all(answers.reading);
  const theirs = new Set();
  const collect = (v) => {
    if (typeof v === "string") { if (/[А-Яа-яЁё]/.test(v)) theirs.add(v.trim()); }
    else if (v && typeof v === "object") Object.values(v).forEach(collect);
  };
  for (const a of answers) { try { collect(JSON.parse(a)); } catch { /* not JSON */ } }
  const longestFirst = [...theirs].filter(Boolean).sort((a, b) => b.length - a.length);
  return texts.filter((text) => /[А-Яа-яЁё]/.test(longestFirst.reduce((rest, server) => rest.split(server).join(""), text)));
}

async function saveLanguage(page, form, { label, value, save }) {
  await form.getByRole("combobox", { name: label }).selectOption(value);
  await Promise.all([page.waitForEvent("load"), form.getByRole("button", { name: save }).click()]);
}

test("the language switch changes every text on reload, navigation and screens alike", async (t) => {
  t.after(() => setLanguage(studio.server, "ru"));
  const { page, form } = await openSettings();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
  await assertAccessible(page);
  const answers = [];
  answers.reading = [];
  page.on("response", (r) => answers.reading.push(r.text().then((text) => answers.push(text), () => undefined /* no body */)));
  page.on("websocket", (ws) => ws.on("framereceived", (f) => answers.push(String(f.payload))));
  await saveLanguage(page, form, { label: "Язык", value: "en", save: "Сохранить" });

  await page.getByRole("heading", { level: 1, name: "Settings" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.equal((await status()).settings.lang, "en");
  const nav = page.getByRole("navigation", { name: "Studio sections" });
  for (const s of SCREENS) {
    await nav.getByRole("link", { name: s.en, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: s.en }).waitFor();
    await page.getByRole("region", { name: "Studio status" }).getByText("Ready", { exact: true }).waitFor();
    await page.waitForLoadState("networkidle");
    assert.deepEqual(await russianOfOurs(page, answers), [], s.view);
    await assertAccessible(page);
  }

  // And back: the same page in Russian after the next reload.
  const english = page.getByRole("form", { name: "Settings" });
  await saveLanguage(page, english, { label: "Language", value: "ru", save: "Save" });
  await page.getByRole("heading", { level: 1, name: "Настройки" }).waitFor();
  await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Генерация", exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
  assertNoProblems(page);
});

test("a token is saved without being shown: the page and every answer say only that it is set", async () => {
  const token = `hf_NeverShown${Date.now()}Secret`;
  const { page, form } = await openSettings();
  // Every answer and event the page receives from here on.
  const received = [];
  page.on("response", async (r) => { try { received.push(await r.text()); } catch { /* no body */ } });
  page.on("websocket", (ws) => ws.on("framereceived", (f) => received.push(String(f.payload))));

  const field = form.getByLabel("Токен Hugging Face", { exact: true });
  assert.match(await description(field), /Не задан/);
  await field.fill(token);
  await form.getByRole("button", { name: "Сохранить" }).click();
  await form.getByRole("status").getByText("Сохранено").waitFor();
  assert.match(await description(field), /Задан/);
  assert.doesNotMatch(await description(field), /Не задан/);
  assert.equal(await field.inputValue(), "");
  assert.equal((await status()).settings.has_hf_token, true);

  const shown = async () => page.evaluate(() => [document.documentElement.outerHTML, ...[...document.querySelectorAll("input")].map((i) => i.value)].join("\n"));
  assert.ok(!(await shown()).includes(token), "the page shows the token");
  await page.reload();
  await page.getByRole("heading", { level: 1, name: "Настройки" }).waitFor();
  const again = page.getByRole("form", { name: "Настройки" }).getByLabel("Токен Hugging Face", { exact: true });
  assert.match(await description(again), /Задан/);
  assert.equal(await again.inputValue(), "");
  assert.ok(!(await shown()).includes(token), "the reloaded page shows the token");
  const answers = [JSON.stringify(await status()), await (await fetch(studio.server.base + "/api/launcher/state")).text(), ...received];
  assert.ok(answers.length > 3 && answers.every((a) => !a.includes(token)), "an answer holds the token");
  await assertAccessible(page);

  // Removed: the server has none, and the page says so.
  await page.getByRole("button", { name: "Удалить: Токен Hugging Face" }).click();
  // Other tokens say "Не задан" already: wait for this field's own words.
  await again.page().waitForFunction((el) => (el.getAttribute("aria-describedby") ?? "").split(" ")
    .some((id) => /Не задан/.test(document.getElementById(id)?.textContent ?? "")), await again.elementHandle());
  assert.match(await description(again), /Не задан/);
  assert.equal((await status()).settings.has_hf_token, false);
  assertNoProblems(page);
});

// A value the server refuses (the page's request changed on its way to
// stand for one): the page's words at the field, in the window at
// 1024 × 768 above the save bar, the typed value kept, the settings
// unchanged; sent again as typed, it is saved.
const REFUSED = [
  {
    name: "the engine address",
    control: (form) => form.getByRole("textbox", { name: "Адрес движка" }),
    enter: (control) => control.fill(studio.engine.url + "/"),
    kept: () => studio.engine.url + "/",
    tamper: (body) => ({ ...body, comfy_url: 8188 }),
    message: /^Недопустимое значение настройки$/,
    stored: (s) => s.comfy_url === studio.engine.url,
  },
  {
    name: "the update channel",
    control: (form) => form.getByRole("combobox", { name: "Канал обновлений" }),
    enter: (control) => control.selectOption("beta"),
    kept: () => "beta",
    tamper: (body) => ({ ...body, update_channel: "nightly" }),
    message: /^Недопустимое значение настройки$/,
    stored: (s) => s.update_channel === "beta",
  },
];

for (const row of REFUSED) {
  test(`a refusal of ${row.name} is shown at its field and keeps what was typed`, async () => {
    const { page, form } = await openSettings("Настройки", { width: 1024, height: 768 });
    const before = (await status()).settings;
    await page.route(studio.server.base + "/api/settings", (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      return route.continue({ postData: JSON.stringify(row.tamper(body)) });
    });
    const control = row.control(form);
    await row.enter(control);
    await form.getByRole("button", { name: "Сохранить" }).click();
    await page.locator('[aria-invalid="true"]').first().waitFor();
    assert.equal(await control.getAttribute("aria-invalid"), "true");
    assert.match((await description(control)).split(" | ").at(-1), row.message);
    assert.equal(await control.inputValue(), row.kept());
    assert.equal(await control.evaluate((el) => el === document.activeElement), true, "the cursor is at the refused field");
    const refusal = await form.getByRole("alert").boundingBox();
    const bar = await form.getByRole("button", { name: "Сохранить" }).boundingBox();
    assert.ok(refusal.y >= 0 && refusal.y + refusal.height <= bar.y, `the refusal (${refusal.y}–${refusal.y + refusal.height}) is in view above the save bar (${bar.y})`);
    assert.deepEqual((await status()).settings, before);
    await assertAccessible(page);

    await page.unroute(studio.server.base + "/api/settings");
    await form.getByRole("button", { name: "Сохранить" }).click();
    await form.getByRole("status").getByText("Сохранено").waitFor();
    assert.equal(await control.getAttribute("aria-invalid"), null);
    assert.ok(row.stored((await status()).settings), JSON.stringify((await status()).settings));
    assertNoProblems(page, 400);
  });
}

test("a folder list is edited by its rows and saved without its empty ones", async () => {
  const { page, form } = await openSettings();
  const add = form.getByRole("button", { name: "Добавить папку" });
  const row = (n) => form.getByRole("textbox", { name: `Папки сценариев, строка ${n}` });
  // A new row takes the focus once it is drawn; the typing waits for it, as a person's eyes would.
  const addRow = async (n) => {
    await add.click();
    await page.waitForFunction((el) => el === document.activeElement, await row(n).elementHandle());
  };
  await addRow(1);
  await page.keyboard.type("/srv/old workflows");
  await addRow(2);
  await page.keyboard.type("/srv/workflows");
  await addRow(3);
  assert.equal(await row(1).inputValue(), "/srv/old workflows");
  await form.getByRole("button", { name: "Убрать: Папки сценариев, строка 1" }).click();
  assert.equal(await row(1).inputValue(), "/srv/workflows");
  await form.getByRole("button", { name: "Сохранить" }).click();
  await form.getByRole("status").getByText("Сохранено").waitFor();
  assert.deepEqual((await status()).settings.workflow_dirs, ["/srv/workflows"]);
  assert.equal(await form.getByRole("list", { name: "Папки сценариев" }).getByRole("listitem").count(), 1);
  await assertAccessible(page);
  assertNoProblems(page);
});

test("on this PC the pairing code stands first, above every setting and the save bar", async () => {
  const { page, form } = await openSettings();
  const devices = page.getByRole("region", { name: "Устройства в сети" });
  const { code } = await (await fetch(studio.server.base + "/api/pair/info")).json();
  await devices.getByText(code, { exact: true }).waitFor();
  const [codeTop, formTop, saveTop] = await Promise.all([
    devices.getByText(code, { exact: true }).evaluate((el) => el.getBoundingClientRect().top),
    form.evaluate((el) => el.getBoundingClientRect().top),
    form.getByRole("button", { name: "Сохранить" }).evaluate((el) => el.getBoundingClientRect().top),
  ]);
  assert.ok(codeTop < formTop && codeTop < saveTop, `code at ${codeTop}, settings at ${formTop}, save at ${saveTop}`);
  // Within its section the code comes before the QR code and the addresses.
  assert.equal(await devices.evaluate((el, code) => [...el.querySelectorAll("p, svg, li")][1]?.textContent, code), code);
  assertNoProblems(page);
});
