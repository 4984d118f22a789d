// The web UI as the studio window opens it: the stand-in engine, the built
// server (VELMORA_STUDIO_EXE, whose folder holds web/dist), Chromium with
// the studio cookie, and checks every web UI test shares: no console or
// page error, and no serious or critical axe violation.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { launchBrowser, startEngine, startServer } from "./server.mjs";

// The stand-in engine (playing the `scenario` file if given), the server on
// it (listening at `host`, this PC only by default, with `env` added to its
// environment) and a browser; stop() ends all three.
export async function startStudio({ host, env, scenario } = {}) {
  const engine = await startEngine({ scenario });
  const server = await startServer({ engineUrl: engine.url, host, env });
  const browser = await launchBrowser();
  return {
    engine,
    server,
    browser,
    stop: async () => {
      await browser.close();
      await server.stop();
      await engine.stop();
    },
  };
}

// What the stand-in engine at `engineUrl` received: the prompts it ran,
// oldest first, and the address of an input picture it holds.
export const enginePrompts = async (engineUrl) =>
  Object.values(await (await fetch(engineUrl + "/history")).json())
    .sort((a, b) => a.prompt[0] - b.prompt[0])
    .map((h) => h.prompt[2]);
export function engineInput(engineUrl, name) {
  const cut = name.lastIndexOf("/");
  const q = new URLSearchParams({ type: "input", subfolder: name.slice(0, Math.max(cut, 0)), filename: name.slice(cut + 1) });
  return `${engineUrl}/view?${q}`;
}

// Sets the studio's language on `server` (as the settings screen does); gives the answer.
export const setLanguage = (server, lang) =>
  fetch(server.base + "/api/settings", { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ lang }) });

// A node class of the engine's catalogue with the given outputs; its
// inputs are not checked.
export const nodeClass = (name, outputs) => ({
  input: { required: {} },
  input_order: { required: [] },
  output: outputs,
  output_is_list: outputs.map(() => false),
  output_name: outputs,
  name,
  display_name: name,
  description: "",
  python_module: "custom_nodes.test",
  category: "test",
  output_node: false,
});

// A workflow saved in the engine that inpaints the picture `image` of the
// loader titled `title` with SDXL (the picture's mask feeds the encoder),
// its sampler's own denoise `denoise`, its pictures saved under `prefix`.
export const inpaintWorkflow = ({ image, title, denoise, prefix }) => ({
  1: { class_type: "CheckpointLoaderSimple", inputs: { ckpt_name: "sd_xl_base_1.0.safetensors" } },
  2: { class_type: "CLIPTextEncode", inputs: { text: "a cat", clip: ["1", 1] } },
  3: { class_type: "CLIPTextEncode", inputs: { text: "", clip: ["1", 1] } },
  4: { class_type: "LoadImage", inputs: { image }, _meta: { title } },
  5: { class_type: "VAEEncodeForInpaint", inputs: { pixels: ["4", 0], vae: ["1", 2], mask: ["4", 1], grow_mask_by: 6 } },
  6: {
    class_type: "KSampler",
    inputs: { model: ["1", 0], positive: ["2", 0], negative: ["3", 0], latent_image: ["5", 0], seed: 1, steps: 20, cfg: 7, sampler_name: "euler", scheduler: "normal", denoise },
  },
  7: { class_type: "VAEDecode", inputs: { samples: ["6", 0], vae: ["1", 2] } },
  8: { class_type: "SaveImage", inputs: { images: ["7", 0], filename_prefix: prefix } },
});

// The size and colour type of the PNG at `url`, from its header.
export async function pngHeader(url) {
  const bytes = Buffer.from(await (await fetch(url)).arrayBuffer());
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] };
}

// The picture at `src` (an address `page` may draw from) as the page
// decodes it: its width, height, RGBA bytes, and the [r, g, b, a] at an
// [x, y] (rounded; transparent black outside the picture).
export async function decodedPicture(page, src) {
  const { width, height, rgba } = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const data = g.getImageData(0, 0, c.width, c.height).data;
    let bytes = "";
    for (let i = 0; i < data.length; i += 0x8000) bytes += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, rgba: btoa(bytes) };
  }, src);
  const data = Buffer.from(rgba, "base64");
  const at = (x, y) => {
    const [px, py] = [Math.round(x), Math.round(y)];
    if (px < 0 || py < 0 || px >= width || py >= height) return [0, 0, 0, 0];
    const i = (py * width + px) * 4;
    return [...data.subarray(i, i + 4)];
  };
  return { width, height, data, at };
}

// The [r, g, b, a] of each [x, y] of the picture at `url`, decoded by the page.
export async function pixelsOf(page, url, points) {
  const bytes = Buffer.from(await (await fetch(url)).arrayBuffer());
  const { at } = await decodedPicture(page, `data:image/png;base64,${bytes.toString("base64")}`);
  return points.map(([x, y]) => at(x, y));
}

// The studio's screens: each one's ?view= and its title in both languages.
export const SCREENS = [
  { view: "projects", ru: "Проекты", en: "Projects" },
  { view: "generate", ru: "Генерация", en: "Generate" },
  { view: "queue", ru: "Очередь", en: "Queue" },
  { view: "library", ru: "Библиотека", en: "Library" },
  { view: "models", ru: "Модели", en: "Models" },
  { view: "lora", ru: "LoRA", en: "LoRA" },
  { view: "settings", ru: "Настройки", en: "Settings" },
];

// A page of a context of its own (1280 × 800 unless `options` say
// otherwise); its console errors and page errors are collected in
// page.problems.
export async function newPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  return collectProblems(await context.newPage());
}

// Collects the console errors and page errors of `page` in page.problems
// from now on; returns the page.
export function collectProblems(page) {
  page.problems = [];
  page.on("console", (m) => { if (m.type() === "error") page.problems.push(`console: ${m.text()}`); });
  page.on("pageerror", (e) => page.problems.push(`page error: ${e.message}`));
  return page;
}

// A mouse stroke over `target` through `points`, each [x, y] in fractions
// of its box, with `steps` moves from one point to the next.
export async function strokeOver(page, target, points, steps = 8) {
  // A drawing takes strokes once its tiles are in.
  await target.and(page.locator(':not([aria-busy="true"])')).waitFor();
  const box = await target.boundingBox();
  const [first, ...rest] = points.map(([fx, fy]) => [box.x + box.width * fx, box.y + box.height * fy]);
  await page.mouse.move(...first);
  await page.mouse.down();
  for (const p of rest) await page.mouse.move(...p, { steps });
  await page.mouse.up();
}

// The tab shell's address that gives a browser the studio cookie, as the
// studio window opens it.
export const shellUrl = (server) => `${server.base}/studio-shell?t=${readFileSync(join(server.dataDir, ".studio_token"), "utf8").trim()}`;

// A new page (of newPage's `options`) that got the studio cookie through
// the tab shell, then opened `path` (default "/").
export async function openStudio({ browser, server }, path = "/", options = {}) {
  const page = await newPage(browser, options);
  await page.goto(shellUrl(server));
  await page.goto(server.base + path);
  return page;
}

// The browser's own console reports of what a test made happen, which are
// not the page's errors: by kind, each taken off however often it came.
const REPORTS = {
  // Every 401 of a device not paired yet.
  unpaired: (p) => p.includes("the server responded with a status of 401 "),
  // A server that is stopped: refused requests and a failed event channel,
  // as often as the reconnect back-off tries.
  away: (p) => /WebSocket connection to .* failed|net::ERR_CONNECTION_REFUSED/.test(p),
};

// Fails when the page logged an error, once the reports a test expects are
// taken off: a number is an answer with that error status, reported once
// (name it twice for two); "unpaired" and "away" are the kinds above. An
// expected status the browser did not report fails too.
export function assertNoProblems(page, ...expected) {
  let problems = [...page.problems];
  for (const e of expected) {
    if (typeof e === "number") {
      const at = problems.findIndex((p) => p.startsWith(`console: Failed to load resource: the server responded with a status of ${e} `));
      assert.ok(at >= 0, `the browser reported the answer with status ${e}`);
      problems.splice(at, 1);
    } else {
      problems = problems.filter((p) => !REPORTS[e](p));
    }
  }
  assert.deepEqual(problems, [], "console or page errors");
}

// Fails on any serious or critical axe violation of the page as it is now.
export async function assertAccessible(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const bad = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`), []);
}
