// The web UI's shell: opened through the studio cookie, it shows the
// navigation and the status strip with the engine online, and switches
// screens by keyboard with the URL following.
import assert from "node:assert/strict";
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
