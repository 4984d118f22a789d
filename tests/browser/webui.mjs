// The web UI as the studio window opens it: the stand-in engine, the built
// server (VELMORA_STUDIO_EXE, whose folder holds web/dist), Chromium with
// the studio cookie, and checks every web UI test shares: no console or
// page error, and no serious or critical axe violation.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { launchBrowser, startEngine, startServer } from "./server.mjs";

// The stand-in engine, the server on it and a browser; stop() ends all three.
export async function startStudio() {
  const engine = await startEngine();
  const server = await startServer({ engineUrl: engine.url });
  const browser = await launchBrowser();
  return {
    engine,
    server,
    browser,
    stop: async () => {
      await browser.close();
      server.stop();
      engine.stop();
    },
  };
}

// A page of its own context that got the studio cookie through
// /studio-shell?t=<token>, then opened `path` (default "/"). Its console
// errors and page errors are collected in page.problems.
export async function openStudio({ browser, server }, path = "/") {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.problems = [];
  page.on("console", (m) => { if (m.type() === "error") page.problems.push(`console: ${m.text()}`); });
  page.on("pageerror", (e) => page.problems.push(`page error: ${e.message}`));
  const token = readFileSync(join(server.dataDir, ".studio_token"), "utf8").trim();
  await page.goto(`${server.base}/studio-shell?t=${token}`);
  await page.goto(server.base + path);
  return page;
}

// Fails when the page logged an error.
export function assertNoProblems(page) {
  assert.deepEqual(page.problems, [], "console or page errors");
}

// Fails on any serious or critical axe violation of the page as it is now.
export async function assertAccessible(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const bad = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`), []);
}
