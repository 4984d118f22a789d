// What the page keeps while the person moves around it, and what it says
// when the engine or a load fails: the last job sent stays on the generate
// screen across a screen change.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, launchBrowser, startEngine, startServer, until } from "./server.mjs";
import { assertNoProblems, openStudio } from "./webui.mjs";

const home = mkdtempSync(join(tmpdir(), "velmora-state-"));
let enginePort, engine, server, browser;
const engineUrl = () => `http://127.0.0.1:${enginePort}`;
const online = async () => (await (await fetch(server.base + "/api/status")).json()).comfy.online;

async function engineUp() {
  engine = await startEngine({ port: enginePort });
  await until(async () => (await fetch(engineUrl() + "/system_stats")).ok, "the engine");
}

before(async () => {
  enginePort = await freePort();
  await engineUp();
  server = await startServer({ engineUrl: engineUrl(), dataDir: join(home, "data") });
  await until(online, "the server with the engine online");
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await engine?.stop();
  rmSync(home, { recursive: true, force: true });
});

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
