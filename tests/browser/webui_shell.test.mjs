// The web UI's shell: opened through the studio cookie, it shows the
// navigation and the status strip with the engine online (and what to do
// when the engine sends no previews), and switches screens by keyboard with
// the URL following.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { assertAccessible, assertNoProblems, openStudio, SCREENS, startStudio } from "./webui.mjs";

let studio;
before(async () => { studio = await startStudio(); });
after(async () => { await studio?.stop(); });

test("the page opens with the navigation and the engine online", async () => {
  const page = await openStudio(studio);
  const nav = page.getByRole("navigation", { name: "Разделы студии" });
  for (const s of SCREENS) await nav.getByRole("link", { name: s.ru, exact: true }).waitFor();
  await page.getByRole("region", { name: "Состояние студии" }).getByText("Готов", { exact: true }).waitFor();
  assert.equal(await nav.getByRole("link", { name: "Проекты" }).getAttribute("aria-current"), "page");
  await page.getByRole("heading", { level: 1, name: "Проекты" }).waitFor();
  await assertAccessible(page);
  assertNoProblems(page);
});

test("every screen opens by keyboard, is kept in the history and passes axe", async () => {
  const page = await openStudio(studio);
  const nav = page.getByRole("navigation", { name: "Разделы студии" });
  // From the first screen to each other one, and back to the first.
  for (const s of [...SCREENS.slice(1), SCREENS[0]]) {
    const link = nav.getByRole("link", { name: s.ru, exact: true });
    await link.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { level: 1, name: s.ru }).waitFor();
    assert.equal(await link.getAttribute("aria-current"), "page", s.view);
    assert.equal(new URL(page.url()).searchParams.get("view"), s.view);
    await assertAccessible(page);
  }
  await page.goBack();
  await page.getByRole("heading", { level: 1, name: "Настройки" }).waitFor();
  assert.equal(new URL(page.url()).searchParams.get("view"), "settings");
  assertNoProblems(page);
});

test("an engine started without a preview method: the status strip says so and how to turn them on, in both languages", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "velmora-no-previews-"));
  const scenario = join(dir, "engine.json");
  writeFileSync(scenario, JSON.stringify({ system: { argv: ["main.py", "--listen", "127.0.0.1", "--port", "8188"] } }));
  const plain = await startStudio({ scenario });
  t.after(async () => {
    await plain.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  const page = await openStudio(plain);
  const strip = page.getByRole("region", { name: "Состояние студии" });
  await strip.getByText("Готов", { exact: true }).waitFor();
  await strip.getByText("Движок запущен без предпросмотра: добавьте к его запуску --preview-method auto", { exact: false }).waitFor();
  const put = await fetch(plain.server.base + "/api/settings", { method: "PUT", headers: { "Content-Type": "application/json" }, body: '{"lang":"en"}' });
  assert.equal(put.status, 200);
  await page.reload();
  const english = page.getByRole("region", { name: "Studio status" });
  await english.getByText("The engine runs without previews: start it with --preview-method auto", { exact: false }).waitFor();
  await assertAccessible(page);
  assertNoProblems(page);
  // The engine of the other tests sends previews: its strip says nothing of them.
  const usual = await openStudio(studio);
  await usual.getByRole("region", { name: "Состояние студии" }).getByText("Готов", { exact: true }).waitFor();
  assert.equal(await usual.getByText("без предпросмотра", { exact: false }).count(), 0);
});
