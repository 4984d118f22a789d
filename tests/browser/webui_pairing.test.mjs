// Pairing from a device that is not on this PC, for real: a second network
// namespace joined to this one by a veth pair, with Chromium started inside
// it, opens the server (listening beyond this PC) at this PC's end of the
// link, as a tablet on the local network would. It gets the pairing screen;
// a wrong code is refused, the right one opens the studio, and a prompt
// typed there reaches this PC's page. This PC's settings show the code, the
// addresses and the QR code of the pairing link, drawn as the launcher
// draws it; a new code makes every device pair again; too many wrong codes
// are told plainly. Needs root and iproute2 (as in CI); otherwise skipped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePeer, otherCode, startWithTablet } from "./peer.mjs";
import { assertAccessible, assertNoProblems, newPage, openStudio } from "./webui.mjs";

const peer = makePeer();
const skip = peer.why ?? false;
if (skip) console.log(`# skipped: ${skip}`);

let withTablet, studio, server, tablet;
const pairInfo = async () => (await fetch(server.base + "/api/pair/info")).json();

before(async () => {
  if (skip) return;
  withTablet = await startWithTablet(peer);
  ({ studio } = withTablet);
  server = studio.server;
});
after(async () => {
  await withTablet?.stop();
  if (!skip) peer.remove();
});

// A tablet-sized page in the namespace.
async function openTablet(path = "/") {
  const page = await newPage(withTablet.browser, { viewport: { width: 1024, height: 768 }, hasTouch: true });
  await page.goto(withTablet.url(path));
  return page;
}

const pairingScreen = (page) => page.getByRole("heading", { level: 1, name: "Подключение устройства" });
const codeField = (page) => page.getByRole("textbox", { name: "Код подключения" });
const studioOpen = (page) => page.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Генерация" }).waitFor();

// A paste of `text` into the focused field, as the system's clipboard gives it.
const paste = (page, text) => page.locator(":focus").evaluate((el, t) => {
  const data = new DataTransfer();
  data.setData("text/plain", t);
  el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
}, text);

test("a device on the network gets the pairing screen: a wrong code is refused, the right code opens the studio", { skip }, async () => {
  tablet = await openTablet();
  await pairingScreen(tablet).waitFor();
  const field = codeField(tablet);
  assert.equal(await field.getAttribute("inputmode"), "numeric");
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  assert.equal(await tablet.getByRole("navigation", { name: "Разделы студии" }).count(), 0);
  await assertAccessible(tablet);

  // A pasted code with blanks and a dash keeps its digits.
  const { code } = await pairInfo();
  const wrong = otherCode(code);
  await paste(tablet, ` ${wrong.slice(0, 3)}-${wrong.slice(3)} `);
  assert.equal(await field.inputValue(), wrong);
  await tablet.getByRole("button", { name: "Подключить" }).click();
  await tablet.getByRole("alert").getByText("Неверный код", { exact: true }).waitFor();
  assert.equal(await field.getAttribute("aria-invalid"), "true");
  assert.equal(await field.inputValue(), wrong);
  await assertAccessible(tablet);

  await field.fill(code);
  await field.press("Enter");
  await studioOpen(tablet);
  await tablet.getByRole("heading", { level: 1, name: "Проекты" }).waitFor();
  await tablet.getByRole("region", { name: "Состояние студии" }).getByText("Готов", { exact: true }).waitFor();
  assert.deepEqual(await tablet.evaluate(async () => (await fetch("/api/pair/status")).json()), { local: false, paired: true });
  assertNoProblems(tablet, "unpaired", 403);
});

test("a prompt typed on the paired tablet reaches this PC's page", { skip }, async () => {
  const pc = await openStudio(studio, "/?view=queue");
  await pc.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();

  const prompt = "a <b>fox</b> drawn on the tablet";
  await tablet.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Генерация" }).click();
  await tablet.getByRole("navigation", { name: "Сценарии" }).getByRole("button", { name: /^SDXL/ }).click();
  const form = tablet.getByRole("form", { name: "SDXL" });
  await form.getByRole("textbox", { name: "Запрос" }).fill(prompt);
  await form.getByRole("button", { name: "Сгенерировать" }).click();

  // The PC's queue follows the tablet's job to its picture, and its library
  // has the picture under the prompt, as text.
  // The card is named by the prompt, as text.
  const card = pc.getByRole("article", { name: prompt });
  await card.getByRole("img", { name: "Результат 1: SDXL" }).waitFor();
  await card.getByText("Готово", { exact: true }).waitFor();
  await pc.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "Библиотека" }).click();
  await pc.getByRole("gridcell", { name: prompt }).waitFor();
  assert.equal(await pc.locator("main b").count(), 0, "the prompt's markup became an element");
  assertNoProblems(pc);
  assertNoProblems(tablet, "unpaired", 403);
});

test("this PC's status strip shows the paired tablet with the project it has open", { skip }, async () => {
  const pc = await openStudio(studio, "/?view=queue");
  const strip = pc.getByRole("region", { name: "Состояние студии" });
  await strip.getByText("Планшет подключён", { exact: true }).waitFor();
  await tablet.goto(withTablet.url("/?project=main"));
  await strip.getByText("Планшет подключён · My First Project", { exact: true }).waitFor();
  // The canvas of "main" was never saved: the page opens it once the server
  // has answered 404 for its document. That report is taken off here, so
  // that it cannot come late into the next test.
  await tablet.getByRole("img", { name: /Холст проекта/ }).waitFor();
  const missing = tablet.problems.findIndex((p) => p.includes("the server responded with a status of 404 "));
  assert.ok(missing >= 0, "the browser reported the never-saved document's 404");
  tablet.problems.splice(missing, 1);
  await tablet.goto(withTablet.url("/?view=queue"));
  await strip.getByText("Планшет подключён", { exact: true }).waitFor();
  assertNoProblems(pc);
});

test("the paired tablet's LoRA screen says that agents are connected on this PC only, and the route refuses it", { skip }, async () => {
  await tablet.getByRole("navigation", { name: "Разделы студии" }).getByRole("link", { name: "LoRA", exact: true }).click();
  const agents = tablet.getByRole("region", { name: "Агенты ИИ" });
  await agents.getByText("Агентов можно подключить только на этом ПК: откройте студию на нём.").waitFor();
  assert.equal(await agents.getByRole("button").count(), 0);
  const refused = await tablet.evaluate(async () => {
    const r = await fetch("/api/lora/agents/claude-desktop/connect", { method: "POST" });
    return [r.status, (await r.json()).detail];
  });
  assert.deepEqual(refused, [403, "Подключать агентов можно только на этом ПК"]);
  await assertAccessible(tablet);
  assertNoProblems(tablet, "unpaired", 403, 403);
});

// The dark modules of an SVG QR code: the launcher's 1 × 1 rectangles, or
// the "M x y h1v1h-1z" squares of the page's path.
function modules(svg) {
  const rects = [...svg.matchAll(/<rect x="(\d+)" y="(\d+)" width="1" height="1"\/>/g)].map((m) => `${m[1]},${m[2]}`);
  const squares = [...svg.matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map((m) => `${m[1]},${m[2]}`);
  return [...rects, ...squares].sort();
}

test("this PC's settings show the code, the addresses and the launcher's QR code; a new code makes every device pair again", { skip }, async () => {
  const pc = await openStudio(studio, "/?view=settings");
  const devices = pc.getByRole("region", { name: "Устройства в сети" });
  const info = await pairInfo();
  assert.equal(info.lan, true);
  const ours = withTablet.url("");
  assert.ok(info.urls.includes(ours), info.urls.join(" "));
  await devices.getByText(info.code, { exact: true }).waitFor();
  for (const url of info.urls) await devices.getByText(url, { exact: true }).waitFor();

  // The QR code holds the pairing link of the first address, module for
  // module as the launcher draws it, and a reader decodes it.
  const link = `${info.urls[0]}/?pair=${info.code}`;
  const qr = devices.getByRole("img", { name: `QR-код для подключения: ${link}` });
  const svg = await qr.evaluate((el) => el.outerHTML);
  const launcher = await studio.browser.newPage();
  await launcher.goto(server.base + "/launcher");
  const drawn = await launcher.evaluate((t) => makeQrSvg(t, 176), link);
  await launcher.close();
  for (const attr of [/viewBox="0 0 \d+ \d+"/, /width="176"/, /height="176"/, /shape-rendering="crispEdges"/])
    assert.equal(svg.match(attr)?.[0], drawn.match(attr)?.[0], String(attr));
  assert.deepEqual(modules(svg), modules(drawn));
  assert.ok(modules(svg).length > 100);
  const shot = join(withTablet.home, "qr.png");
  await qr.screenshot({ path: shot });
  assert.equal(execFileSync("zbarimg", ["-q", "--raw", shot], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).replace(/\n$/, ""), link);
  await assertAccessible(pc);

  // A new code: shown at once, and the paired tablet has to pair again.
  await devices.getByRole("button", { name: "Новый код" }).click();
  await pc.waitForFunction((old) => !document.body.innerText.includes(old), info.code);
  const renewed = await pairInfo();
  assert.notEqual(renewed.code, info.code);
  await devices.getByText(renewed.code, { exact: true }).waitFor();
  await devices.getByRole("img", { name: `QR-код для подключения: ${info.urls[0]}/?pair=${renewed.code}` }).waitFor();
  await tablet.reload();
  await pairingScreen(tablet).waitFor();
  assertNoProblems(pc);
});

test("the pairing link of the QR code pairs at once and opens the studio", { skip }, async () => {
  const { code } = await pairInfo();
  const page = await openTablet(`/?view=queue&pair=${code}`);
  await studioOpen(page);
  await page.getByRole("heading", { level: 1, name: "Очередь" }).waitFor();
  assert.equal(new URL(page.url()).searchParams.get("pair"), null);
  assert.equal(new URL(page.url()).searchParams.get("view"), "queue");
  assertNoProblems(page, "unpaired");
});

// Last: it renews the code, and this address waits a minute before it may
// try again.
test("too many wrong codes are told plainly, with the wait", { skip }, async () => {
  const page = await openTablet();
  await pairingScreen(page).waitFor();
  const field = codeField(page);
  const wrong = otherCode((await pairInfo()).code);
  const alert = page.getByRole("alert");
  // Sends `code` with Enter; the answer's status once the page has it.
  const send = async (code) => {
    await field.fill(code);
    const [answer] = await Promise.all([page.waitForResponse((r) => new URL(r.url()).pathname === "/api/pair"), field.press("Enter")]);
    return answer.status();
  };
  for (let i = 1; i <= 7; i++) {
    assert.equal(await send(wrong), 403, `wrong code ${i}`);
    await alert.getByText("Неверный код", { exact: true }).waitFor();
  }
  assert.equal(await send(wrong), 429);
  await alert.getByText("Слишком много попыток: код обновлён, подождите 60 с", { exact: true }).waitFor();
  // Even the new right code waits out the minute.
  assert.equal(await send((await pairInfo()).code), 429);
  await alert.getByText("Слишком много попыток, подождите 60 с", { exact: true }).waitFor();
  await pairingScreen(page).waitFor();
  await assertAccessible(page);
  assertNoProblems(page, "unpaired", ...Array(7).fill(403), 429, 429);
});
