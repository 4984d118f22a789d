// The start screen: the first run's "main", the new project's name field
// with its hint shown whole, a new project with a size of its own, rename in place, duplicate, delete into the trash, restore,
// delete for ever and empty the trash (each of the last two asking
// first), changes made by another device, and the last project's
// deletion, which leaves a fresh "Project 1" on the page without a reload;
// and what the studio window's tab shell is told of the open project.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { until } from "./server.mjs";
import { assertAccessible, assertNoProblems, newPage, openStudio, setLanguage, shellUrl, startStudio } from "./webui.mjs";

let studio;
before(async () => { studio = await startStudio(); });
after(async () => { await studio?.stop(); });

const api = async (path, init) => {
  const answer = await fetch(studio.server.base + path, init);
  assert.ok(answer.ok, `${path}: ${answer.status}`);
  return answer.json();
};
const listed = () => api("/api/projects");
const trashed = () => api("/api/projects/trash");

async function openStart(path = "/") {
  const page = await openStudio(studio, path);
  await page.getByRole("heading", { level: 1, name: "Проекты" }).waitFor();
  return page;
}
const grid = (page) => page.getByRole("list", { name: "Проекты" });
const card = (page, name) => grid(page).getByRole("article", { name, exact: true });
const trash = (page) => page.getByRole("region", { name: "Корзина" });
const back = async (page) => {
  await page.goBack();
  await page.getByRole("heading", { level: 1, name: "Проекты" }).waitFor();
};

test("the first run shows \"main\"; / and ?view=projects open the start screen, which passes axe", async () => {
  const page = await openStart("/");
  await card(page, "My First Project").waitFor();
  assert.equal(await page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Проекты" }).getAttribute("aria-current"), "page");
  await trash(page).getByText("Корзина пуста").waitFor();
  await assertAccessible(page);
  const other = await openStart("/?view=projects");
  await card(other, "My First Project").waitFor();
  assertNoProblems(page);
  assertNoProblems(other);
});

// The hint of the new project's name field, the name a project gets
// without one, is shown whole in both languages at 1024 × 768.
test("the name field of a new project shows its whole hint, in Russian and in English", async (t) => {
  t.after(() => setLanguage(studio.server, "ru"));
  for (const [lang, title, form, name] of [["ru", "Проекты", "Новый проект", "Название"], ["en", "Projects", "New project", "Name"]]) {
    assert.equal((await setLanguage(studio.server, lang)).status, 200);
    const page = await openStudio(studio, "/", { viewport: { width: 1024, height: 768 } });
    await page.getByRole("heading", { level: 1, name: title }).waitFor();
    const field = page.getByRole("form", { name: form }).getByRole("textbox", { name });
    const { hint, needed, room } = await field.evaluate((el) => {
      const s = getComputedStyle(el);
      const g = document.createElement("canvas").getContext("2d");
      g.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      return { hint: el.placeholder, needed: g.measureText(el.placeholder).width, room: el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) };
    });
    assert.ok(hint.includes("Project N") && needed <= room, `${lang}: "${hint}" needs ${needed} px, the field has ${room}`);
    assertNoProblems(page);
    await page.context().close();
  }
});

test("a project is made with a size of its own, renamed in place, duplicated, trashed, restored and deleted for ever", async () => {
  const page = await openStart();
  const form = page.getByRole("form", { name: "Новый проект" });
  await form.getByRole("textbox", { name: "Название" }).fill("Harbour");
  await form.getByRole("combobox", { name: "Размер холста" }).selectOption({ label: "Свой размер" });
  // A side out of bounds is refused at the field, and nothing is made.
  await form.getByRole("spinbutton", { name: "Ширина" }).fill("10");
  await form.getByRole("button", { name: "Создать" }).click();
  await form.getByRole("alert").getByText("Стороны холста — целые числа от 64 до 8192").waitFor();
  assert.equal((await listed()).length, 1);
  await form.getByRole("spinbutton", { name: "Ширина" }).fill("640");
  await form.getByRole("spinbutton", { name: "Высота" }).fill("480");
  await form.getByRole("button", { name: "Создать" }).click();
  // The new project opens; its record and canvas size are the server's.
  await page.waitForURL((url) => url.searchParams.has("project"));
  const id = new URL(page.url()).searchParams.get("project");
  const made = (await listed()).find((p) => p.id === id);
  assert.equal(made.name, "Harbour");
  assert.deepEqual([made.width, made.height, made.layers], [640, 480, 1]);

  await back(page);
  const harbour = card(page, "Harbour");
  await harbour.getByText("640 × 480").waitFor();
  await harbour.getByText("Слоёв: 1").waitFor();
  // Newest first.
  assert.equal(await grid(page).getByRole("article").first().getAttribute("aria-label"), "Harbour");

  await harbour.getByRole("button", { name: "Переименовать" }).click();
  const field = page.getByRole("form", { name: "Новое название для «Harbour»" }).getByRole("textbox", { name: "Название" });
  await field.fill("Harbour at dusk");
  await field.press("Enter");
  await card(page, "Harbour at dusk").waitFor();
  assert.equal((await listed()).find((p) => p.id === id).name, "Harbour at dusk");
  // Escape leaves the name as it was.
  await card(page, "Harbour at dusk").getByRole("button", { name: "Переименовать" }).click();
  await page.getByRole("form", { name: "Новое название для «Harbour at dusk»" }).getByRole("textbox").press("Escape");
  await card(page, "Harbour at dusk").getByRole("heading", { name: "Harbour at dusk" }).waitFor();

  await card(page, "Harbour at dusk").getByRole("button", { name: "Дублировать" }).click();
  const copy = card(page, "Harbour at dusk (копия)");
  await copy.getByText("640 × 480").waitFor();
  assert.equal((await listed()).length, 3);

  await copy.getByRole("button", { name: "В корзину" }).click();
  await copy.waitFor({ state: "detached" });
  const entry = trash(page).getByRole("listitem", { name: "Harbour at dusk (копия)" });
  await entry.getByText("осталось дней: 14").waitFor();
  await assertAccessible(page);
  await entry.getByRole("button", { name: "Восстановить" }).click();
  await card(page, "Harbour at dusk (копия)").waitFor();
  await trash(page).getByText("Корзина пуста").waitFor();

  await card(page, "Harbour at dusk (копия)").getByRole("button", { name: "В корзину" }).click();
  await entry.getByRole("button", { name: "Удалить навсегда" }).click();
  // It asks first; "cancel" keeps the entry.
  const question = entry.getByRole("group", { name: "Удалить «Harbour at dusk (копия)» навсегда? Это нельзя отменить" });
  await question.getByRole("button", { name: "Отмена" }).click();
  await question.waitFor({ state: "detached" });
  assert.equal((await trashed()).length, 1);
  await entry.getByRole("button", { name: "Удалить навсегда" }).click();
  await question.getByRole("button", { name: "Удалить навсегда" }).click();
  await trash(page).getByText("Корзина пуста").waitFor();
  assert.deepEqual(await trashed(), []);
  assert.equal((await listed()).length, 2);
  assertNoProblems(page);
});

test("the trash is emptied after asking, and another device's change shows without a reload", async () => {
  const page = await openStart();
  for (const name of ["Sketch A", "Sketch B"]) {
    const p = await api("/api/projects", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name }) });
    await api(`/api/projects/${p.id}`, { method: "DELETE" });
  }
  // Another device opens a project: "project-open" brings the list afresh.
  const seen = await api("/api/projects", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "From the tablet" }) });
  await api(`/api/projects/${seen.id}`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ touch: true, origin: "tablet" }) });
  await card(page, "From the tablet").waitFor();
  assert.equal(await grid(page).getByRole("article").first().getAttribute("aria-label"), "From the tablet");

  await page.reload();
  await trash(page).getByRole("listitem", { name: "Sketch B" }).waitFor();
  await trash(page).getByRole("button", { name: "Очистить корзину" }).click();
  await trash(page).getByRole("group", { name: "Удалить навсегда все проекты в корзине (2)? Это нельзя отменить" })
    .getByRole("button", { name: "Очистить корзину" }).click();
  await trash(page).getByText("Корзина пуста").waitFor();
  assert.deepEqual(await trashed(), []);
  assertNoProblems(page);
});

test("another device's start screen follows a project made, renamed, trashed and restored on this one", async () => {
  const here = await openStart();
  const there = await openStart();
  const form = here.getByRole("form", { name: "Новый проект" });
  await form.getByRole("textbox", { name: "Название" }).fill("Lighthouse");
  await form.getByRole("button", { name: "Создать" }).click();
  await here.waitForURL((url) => url.searchParams.has("project"));
  await card(there, "Lighthouse").waitFor();

  await back(here);
  await card(here, "Lighthouse").getByRole("button", { name: "Переименовать" }).click();
  const field = here.getByRole("form", { name: "Новое название для «Lighthouse»" }).getByRole("textbox", { name: "Название" });
  await field.fill("Lighthouse at dawn");
  await field.press("Enter");
  await card(there, "Lighthouse at dawn").waitFor();

  await card(here, "Lighthouse at dawn").getByRole("button", { name: "В корзину" }).click();
  await card(there, "Lighthouse at dawn").waitFor({ state: "detached" });
  await trash(there).getByRole("listitem", { name: "Lighthouse at dawn" }).waitFor();

  await trash(here).getByRole("listitem", { name: "Lighthouse at dawn" }).getByRole("button", { name: "Восстановить" }).click();
  await card(there, "Lighthouse at dawn").waitFor();
  await trash(there).getByText("Корзина пуста").waitFor();
  assertNoProblems(here);
  assertNoProblems(there);
});

test("deleting the last project leaves a fresh \"Project 1\" on the page", async () => {
  const page = await openStart();
  await grid(page).getByRole("article").first().waitFor();
  for (const p of (await listed()).slice(1)) await api(`/api/projects/${p.id}`, { method: "DELETE" });
  await page.reload();
  await until(async () => (await grid(page).getByRole("article").count()) === 1, "one project on the page");
  const last = grid(page).getByRole("article").first();
  const name = await last.getAttribute("aria-label");
  await last.getByRole("button", { name: "В корзину" }).click();
  await card(page, "Project 1").waitFor();
  await trash(page).getByRole("listitem", { name }).waitFor();
  const [fresh] = await listed();
  assert.equal(fresh.name, "Project 1");
  assert.match(fresh.id, /^[0-9a-f]{10}$/);
  assertNoProblems(page);
});

test("the tab shell is told the open project when it opens, when it was renamed while its tab was left, and when the canvas is left", async () => {
  const made = await api("/api/projects", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Harbour" }) });
  const page = await newPage(studio.browser);
  await page.goto(shellUrl(studio.server));
  await page.waitForFunction(() => tabs.length === 1 && tabs[0].title === "Проекты");
  const tab = page.frameLocator("#stage iframe").first();
  await tab.getByRole("article", { name: "Harbour", exact: true }).getByRole("button", { name: "Открыть", exact: true }).click();
  await page.waitForFunction((id) => tabs[0].projectId === id && tabs[0].title === "Harbour", made.id);

  // Left for another tab, which closes its event connection; renamed
  // meanwhile; selected again, it greets the server afresh.
  await page.evaluate(() => { newTab(); clearTimeout(tabs[0].freezeTimer); });
  await api(`/api/projects/${made.id}`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Harbour at night" }) });
  await page.evaluate(() => activateTab("t1"));
  await page.waitForFunction(() => tabs[0].title === "Harbour at night");

  await tab.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Проекты", exact: true }).click();
  await page.waitForFunction(() => tabs[0].projectId === null && tabs[0].title === "Проекты");
  // The project made through the route has no canvas document yet: its 404.
  assertNoProblems(page, 404);
});
