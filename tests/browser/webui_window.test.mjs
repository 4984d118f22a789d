// The web UI inside the studio window's real tab shell (/studio-shell),
// with the native bridge faked as the shell's own tests do: the tab's title
// follows the screen, a download and a picture copy go through the bridge,
// and a tab that is left closes its event connection and comes back as it
// was, after a short absence and after the shell unloaded it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makePng } from "./png.mjs";
import { assertNoProblems, newPage, shellUrl, startStudio } from "./webui.mjs";

let studio;
before(async () => { studio = await startStudio(); });
after(async () => { await studio?.stop(); });

// The shell's window gets the bridge (its calls in __calls) and records the
// type of every message it receives in __received; each tab's page keeps
// the event sockets it opened in __sockets, with whether each was greeted.
function fakes() {
  if (window === window.top) {
    window.__calls = [];
    window.__received = [];
    addEventListener("message", (e) => { if (e.data && typeof e.data.type === "string") window.__received.push(e.data.type); });
    window.velmoraBridge = {
      save_download: async (name, data) => {
        window.__calls.push(["save_download", name, data]);
        return { ok: true, name, path: "/home/u/Downloads/" + name, size: 1 };
      },
      copy_image: async (data) => { window.__calls.push(["copy_image", data]); return { ok: true }; },
      reveal_download: async () => true,
    };
    return;
  }
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      const record = { socket: this, greeted: false };
      window.__sockets.push(record);
      this.addEventListener("message", (e) => { if (String(e.data).includes('"type":"hello"')) record.greeted = true; });
    }
  };
}

async function openShell() {
  const page = await newPage(studio.browser);
  await page.addInitScript(fakes);
  await page.goto(shellUrl(studio.server));
  return page;
}

// The first tab's page: its locators, and its frame to evaluate in.
const tab = (page) => page.frameLocator("#stage iframe").first();
const tabFrame = async (page) => (await page.locator("#stage iframe").first().elementHandle()).contentFrame();
const shellTitle = (page, title) => page.waitForFunction((title) => tabs[0].title === title, title);
const goTo = (page, name) => tab(page).getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name, exact: true }).click();
// The bridge's calls of `name`, once there is one.
async function callsOf(page, name) {
  await page.waitForFunction((name) => __calls.some(([n]) => n === name), name);
  return page.evaluate((name) => __calls.filter(([n]) => n === name), name);
}
// The state of each event socket the first tab's page opened since it loaded.
const sockets = async (page) => (await tabFrame(page)).evaluate(() =>
  __sockets.map((s) => (s.socket.readyState === WebSocket.OPEN ? (s.greeted ? "greeted" : "open") : s.socket.readyState === WebSocket.CLOSED ? "closed" : "closing")));

async function upload(name) {
  const form = new FormData();
  form.append("file", new Blob([makePng({ width: 24, height: 16, rgb: [200, 40, 90] })], { type: "image/png" }), name);
  const answer = await fetch(`${studio.server.base}/api/library/upload`, { method: "POST", body: form });
  assert.equal(answer.status, 200);
  return answer.json();
}

test("the page tells the shell it is ready, and the tab's title follows the screen", async () => {
  const page = await openShell();
  await shellTitle(page, "Проекты");
  assert.equal(await page.evaluate(() => __received.find((type) => type.startsWith("velmora:"))), "velmora:tab-ready");
  await goTo(page, "Генерация");
  await shellTitle(page, "Генерация");
  await goTo(page, "Библиотека");
  await shellTitle(page, "Библиотека");
  await goTo(page, "Модели");
  await shellTitle(page, "Модели");
  assert.equal(await page.locator("#tabs .tab.on .tab-title").innerText(), "Модели");
  assertNoProblems(page);
});

test("a download from the library and a picture copy go through the bridge", async () => {
  const item = await upload("window.png");
  const bytes = Buffer.from(await (await fetch(`${studio.server.base}/api/library/${item.id}/image?download=true`)).arrayBuffer());
  const page = await openShell();
  await goTo(page, "Библиотека");
  await tab(page).getByRole("gridcell", { name: "window.png" }).click();
  const view = tab(page).getByRole("dialog", { name: "Загружено" });

  await view.getByRole("button", { name: "Скачать" }).click();
  const [[, filename, saved]] = await callsOf(page, "save_download");
  assert.equal(filename, `velmora_${item.id}.png`);
  assert.deepEqual(Buffer.from(saved, "base64"), bytes);
  await page.locator(".dl-name").getByText(filename).waitFor();

  await view.getByRole("button", { name: "Копировать картинку" }).click();
  const [[, copied]] = await callsOf(page, "copy_image");
  assert.deepEqual(Buffer.from(copied, "base64"), bytes);
  await view.getByText("Картинка скопирована").waitFor();
  assertNoProblems(page);
});

test("a tab that is left closes its event connection and comes back as it was", async () => {
  const page = await openShell();
  await goTo(page, "Генерация");
  const list = tab(page).getByRole("navigation", { name: "Сценарии" });
  await list.getByRole("button", { name: /^SDXL/ }).click();
  const prompt = tab(page).getByRole("form", { name: "SDXL" }).getByRole("textbox", { name: "Запрос" });
  await prompt.fill("a lighthouse at dusk");
  await (await tabFrame(page)).waitForFunction(() => __sockets.length === 1 && __sockets[0].greeted);

  // Left: "velmora:tab-active" false and "velmora:freeze". Its unload is put
  // off, so that the return finds the page loaded however slow the machine.
  await page.evaluate(() => { newTab(); clearTimeout(tabs[0].freezeTimer); });
  await (await tabFrame(page)).waitForFunction(() => __sockets.every((s) => s.socket.readyState === WebSocket.CLOSED));
  // Back: "velmora:tab-active" true; a new connection, greeted afresh.
  await page.evaluate(() => activateTab("t1"));
  await (await tabFrame(page)).waitForFunction(() => __sockets.at(-1).greeted);
  assert.deepEqual(await sockets(page), ["closed", "greeted"]);
  assert.equal(await prompt.inputValue(), "a lighthouse at dusk");

  // Left again and unloaded by the shell: selected, the page loads afresh
  // on the same screen with the same form.
  await page.evaluate(() => { activateTab("t2"); clearTimeout(tabs[0].freezeTimer); freezeTab(tabs[0]); });
  await page.waitForFunction(() => tabs[0].frozen && tabs[0].iframe.getAttribute("src") === "about:blank");
  await page.evaluate(() => activateTab("t1"));
  await page.waitForFunction(() => !tabs[0].frozen);
  await tab(page).getByRole("form", { name: "SDXL" }).waitFor();
  assert.equal(await prompt.inputValue(), "a lighthouse at dusk");
  await shellTitle(page, "Генерация");
  assertNoProblems(page);
});

test("opening a project that another tab shows brings that tab forward, in the mode asked for", async () => {
  const page = await openShell();
  await shellTitle(page, "Проекты");
  // A second tab ("+"): the start screen, titled as the shell names it.
  await page.getByTitle("Новая вкладка Velmora (Ctrl+T)").click();
  await page.waitForFunction(() => tabs.length === 2 && tabs[1].title === "Проекты" && activeId === "t2");
  assert.equal(new URL(await page.evaluate(() => tabs[1].url)).searchParams.get("view"), "projects");
  const second = page.frameLocator("#stage iframe").nth(1);
  const open = second.getByRole("article", { name: "My First Project" }).getByRole("button", { name: "Открыть", exact: true });
  await open.waitFor();
  // The first tab shows "main": the shell tells the second so, and opening
  // it there activates the first tab instead of opening it twice.
  await page.evaluate(() => { tabs[0].projectId = "main"; broadcastOpenProjects(); });
  await second.getByRole("article", { name: "My First Project" }).getByText("Открыт в другой вкладке").waitFor();
  await open.click();
  await page.waitForFunction(() => activeId === "t1");
  assert.equal(new URL(await page.evaluate(() => tabs[1].iframe.contentWindow.location.href)).searchParams.get("project"), null);
  // Told to focus the project in 3D, the tab opens its 3D view.
  await page.evaluate(() => post(tabs[0], { type: "velmora:focused-project", projectId: "main", mode3d: true }));
  await page.waitForFunction(() => new URL(tabs[0].iframe.contentWindow.location.href).searchParams.get("mode") === "3d");
  await page.frameLocator("#stage iframe").first().getByRole("img", { name: "3D-вид" }).waitFor();
  assertNoProblems(page);
});
