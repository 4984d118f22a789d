// The canvas's figures, in Chromium against the optimised server on
// loopback, on a 4096 × 4096 project of 8 layers (a full background and
// seven layers of 64 tiles each, 704 tiles with pixels, made here):
//   - opening it: from the page's navigation to the first frame with tiles
//     drawn (the first pack decoded), and to the first full drawing (the
//     drawing no longer busy), beside the time the page takes to fetch the
//     same tile packs alone, as it asks for them, in the same run;
//   - its memory: the decoded tiles it holds (bitmaps), the JavaScript heap,
//     and the browser's renderer and GPU processes (their proportional set
//     size, from /proc);
//   - a 2-second pen stroke at 120 events a second: the frame times while
//     painting (p95 and the longest);
//   - the save of a 512 px stroke: the tiles it sends and the time from
//     pen-up to the saved record;
//   - a stroke on one page seen on another page of the same project: from
//     pen-up to the other page's frame that shows it.
// Run after the browser tests installed Playwright (tests/browser/run.sh
// --install):
//   node bench/web_ui/canvas.mjs build/bench/src/VelmoraStudio build/bench/bench_engine_standin/engine_standin
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { median, ms, pct, studioFromArgs } from "./figures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
studioFromArgs("canvas.mjs");
const { newPage, shellUrl, startStudio } = await import(join(here, "../../tests/browser/webui.mjs"));

const SIDE = 4096;
const TILE = 256;
const OPENS = 5;
const SEEN = 8;
const studio = await startStudio();
const base = studio.server.base;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function call(path, init) {
  const r = await fetch(base + path, init);
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`);
  return r.json();
}

// A tile of layer `n` at (x, y): soft strokes of the layer's colour over
// gradients, with a little grain, as painted pixels are.
function tile(n, x, y) {
  const px = Buffer.alloc(TILE * TILE * 4);
  let seed = (n * 7919 + x * 104729 + y * 1299709) >>> 0;
  for (let j = 0; j < TILE; j++)
    for (let i = 0; i < TILE; i++) {
      seed = (seed * 1664525 + 1013904223) >>> 0;
      const o = (j * TILE + i) * 4;
      const wave = Math.sin((i + x * TILE) / 97 + n) * Math.cos((j + y * TILE) / 61 - n);
      px[o] = (n * 37 + 96 + wave * 80) & 255;
      px[o + 1] = (n * 91 + (j >> 2)) & 255;
      px[o + 2] = (160 + wave * 60 + (seed >>> 31)) & 255;
      px[o + 3] = n === 0 ? 255 : Math.max(0, Math.min(255, Math.round(128 + wave * 200)));
    }
  return gzipSync(px, { level: 6 });
}

// The project: its tiles uploaded, then its record.
async function makeProject() {
  const project = await call("/api/projects", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Bench 4096" }) });
  const layers = [];
  const uploads = [];
  let bytes = 0;
  for (let n = 0; n < 8; n++) {
    const slots = [];
    const cols = SIDE / TILE;
    for (let y = 0; y < cols; y++)
      for (let x = 0; x < cols; x++) {
        // Layer 0 everywhere; layer n an 8 × 8 block of its own.
        const inBlock = x >= (n * 2) % 8 && x < ((n * 2) % 8) + 8 && y >= n && y < n + 8;
        if (n > 0 && !inBlock) continue;
        const key = `${project.doc}:b${n}_${x}_${y}`;
        const data = tile(n, x, y);
        bytes += data.length;
        uploads.push({ key, data });
        slots.push([`${x},${y}`, key]);
      }
    layers.push({ id: `layer${n}`, name: `Layer ${n + 1}`, locked: false, tiles: slots, fill: null, visible: true, opacity: 1, blend: "normal" });
  }
  for (let i = 0; i < uploads.length; i += 16)
    await Promise.all(uploads.slice(i, i + 16).map((u) => call(`/api/shared/tile/${encodeURIComponent(u.key)}`, { method: "PUT", headers: { "Content-Type": "application/octet-stream" }, body: u.data })));
  const meta = { frame: { w: SIDE, h: SIDE }, layers, mask: { id: "mask", name: "mask", locked: false, tiles: [], fill: null }, history: { layers: [], undo: [], redo: [] } };
  await call(`/api/shared/doc/${project.doc}`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ meta, origin: "bench" }) });
  return { project, tiles: uploads.length, bytes };
}

// Marks, in the page's clock from its navigation: __tiles, the first frame
// whose drawing shows the top left tile (the first of the first pack), and
// __drawn, the first frame after the drawing stopped being busy (every
// tile in).
function markDrawn() {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const look = async () => {
    const c = document.querySelector("canvas.canvas-drawing");
    if (!c) return requestAnimationFrame(look);
    const g = c.getContext("2d");
    const r = c.getBoundingClientRect();
    const s = Math.min((r.width - 32) / 4096, (r.height - 32) / 4096);
    const x = Math.round(((r.width - 4096 * s) / 2 + 128 * s) * devicePixelRatio);
    const y = Math.round(((r.height - 4096 * s) / 2 + 128 * s) * devicePixelRatio);
    // The checkerboard under it is grey (red as green); the tile is not.
    while (window.__tiles === undefined) {
      const at = await frame();
      const px = g.getImageData(x, y, 1, 1).data;
      if (px[0] !== px[1]) window.__tiles = at;
    }
  };
  requestAnimationFrame(look);
  new MutationObserver((_, obs) => {
    if (document.querySelector('canvas.canvas-drawing[aria-busy="false"]') === null) return;
    obs.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__drawn = performance.now())));
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-busy"] });
}

// The tile packs of the record fetched by the page alone, as it asks for
// them (96 keys a pack, all asked together): ms from the first ask to the
// last byte.
async function fetchPacks(page, keys) {
  return page.evaluate(async (keys) => {
    const packs = [];
    for (let i = 0; i < keys.length; i += 96) packs.push(keys.slice(i, i + 96));
    const t0 = performance.now();
    await Promise.all(
      packs.map(async (part) => {
        const r = await fetch("/api/shared/tiles", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ keys: part }) });
        if (!r.ok) throw new Error(`tiles pack: ${r.status}`);
        await r.arrayBuffer();
      }),
    );
    return performance.now() - t0;
  }, keys);
}

// The proportional set size of this run's browser renderer and GPU
// processes (those descended from this process), in bytes.
function browserMemory() {
  const parent = new Map();
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // The process ended meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid, n = 0; p > 1 && n < 64; p = parent.get(p) ?? 0, n++) if (p === process.pid) return true;
    return false;
  };
  const by = { renderer: 0, gpu: 0 };
  for (const pid of parent.keys()) {
    if (!ours(pid)) continue;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const kind = cmd.includes("--type=renderer") ? "renderer" : cmd.includes("--type=gpu-process") ? "gpu" : null;
      if (!kind) continue;
      const pss = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (pss) by[kind] += Number(pss[1]) * 1024;
    } catch {
      // The process ended meanwhile.
    }
  }
  return by;
}

async function openPage(pid) {
  const page = await newPage(studio.browser);
  await page.goto(shellUrl(studio.server));
  await page.addInitScript(markDrawn);
  await page.goto(`${base}/?project=${pid}`);
  await page.waitForFunction(() => window.__drawn !== undefined && window.__tiles !== undefined, null, { timeout: 60000 });
  return page;
}

const made = await makeProject();
const pid = made.project.id;

// Opening, each beside the packs fetched alone.
const keys = (await call(`/api/shared/doc/${made.project.doc}`)).meta.layers.flatMap((l) => l.tiles.map(([, k]) => k));
const page = await openPage(pid);
const opens = [];
for (let i = 0; i < OPENS; i++) {
  const alone = await fetchPacks(page, keys);
  await page.reload();
  await page.waitForFunction(() => window.__drawn !== undefined && window.__tiles !== undefined, null, { timeout: 60000 });
  opens.push({ alone, ...(await page.evaluate(() => ({ tiles: window.__tiles, drawn: window.__drawn, nav: performance.getEntriesByType("navigation")[0]?.responseEnd ?? 0 }))) });
}

// Memory, once open.
const cdp = await page.context().newCDPSession(page);
await cdp.send("Performance.enable");
await cdp.send("HeapProfiler.collectGarbage");
const metrics = Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
const processes = browserMemory();
const screen = await page.evaluate(() => {
  const c = document.querySelector("canvas.canvas-drawing");
  return c.width * c.height * 4 * 2;
});

const box = await page.locator("canvas.canvas-drawing").boundingBox();
const zoomText = await page.getByText(/^Масштаб \d+ %$/).textContent();
const scale = Number(zoomText.match(/\d+/)[0]) / 100;
const docToScreen = (x, y) => {
  const s = Math.min((box.width - 32) / SIDE, (box.height - 32) / SIDE);
  return [box.x + (box.width - SIDE * s) / 2 + x * s, box.y + (box.height - SIDE * s) / 2 + y * s];
};
const pen = (type, [x, y], force = 0.6) =>
  cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons: type === "mouseReleased" ? 0 : 1, clickCount: 1, pointerType: "pen", force });

// The pen stroke: 2 s at 120 events a second over the canvas, frame times
// taken by the page's own frame loop.
await page.evaluate(() => {
  window.__frames = [];
  let last = performance.now();
  const tick = (t) => {
    window.__frames.push(t - last);
    last = t;
    if (!window.__stop) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
const start = Date.now();
await pen("mousePressed", docToScreen(600, 600));
for (let i = 1; i <= 240; i++) {
  const t = i / 240;
  await pen("mouseMoved", docToScreen(600 + 2800 * t, 600 + 2800 * t * t + 300 * Math.sin(t * 12)), 0.3 + 0.6 * Math.abs(Math.sin(t * 5)));
  const wait = start + i * (1000 / 120) - Date.now();
  if (wait > 0) await sleep(wait);
}
await pen("mouseReleased", docToScreen(3400, 3400));
const frames = await page.evaluate(() => {
  window.__stop = true;
  return window.__frames.slice(1);
});
await page.getByRole("status").filter({ hasText: "Сохранено" }).waitFor({ timeout: 60000 });

// The save of a 512 px stroke, after a quiet second.
await sleep(1500);
const road = [];
const onRequest = (r) => {
  const u = new URL(r.url());
  if (u.pathname.startsWith("/api/shared/")) road.push({ what: `${r.method()} ${u.pathname.replace(/\/tile\/.*/, "/tile")}`, at: Date.now(), r });
};
page.on("request", onRequest);
const up = Date.now();
await pen("mousePressed", docToScreen(1000, 2000));
for (let i = 1; i <= 32; i++) await pen("mouseMoved", docToScreen(1000 + i * 16, 2000));
const penUp = Date.now();
await pen("mouseReleased", docToScreen(1512, 2000));
const put = await page.waitForResponse((r) => r.request().method() === "PUT" && new URL(r.url()).pathname.startsWith("/api/shared/doc/"), { timeout: 60000 });
const savedAt = Date.now();
page.off("request", onRequest);
const tilesSent = road.filter((x) => x.what === "PUT /api/shared/tile").length;
const record = await call(`/api/shared/doc/${made.project.doc}`);
const lastStep = record.meta.history.undo.at(-1);
void up;
void put;

// Seen on the other page: pen-up here, the frame there that shows it.
const other = await openPage(pid);
await page.getByRole("status").filter({ hasText: "Сохранено" }).waitFor({ timeout: 60000 });
const seen = [];
for (let i = 0; i < SEEN; i++) {
  const y = 3000 + i * 100;
  const [sx, sy] = docToScreen(300, y);
  await other.evaluate(([fx, fy]) => {
    const c = document.querySelector("canvas.canvas-drawing");
    const r = c.getBoundingClientRect();
    const x = Math.round((fx - r.left) * devicePixelRatio);
    const yy = Math.round((fy - r.top) * devicePixelRatio);
    const g = c.getContext("2d");
    const before = g.getImageData(x, yy, 1, 1).data.join();
    window.__seen = undefined;
    const look = () => {
      if (g.getImageData(x, yy, 1, 1).data.join() !== before) window.__seen = performance.timeOrigin + performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, [sx, sy]);
  await page.evaluate(() => {
    addEventListener("pointerup", () => (window.__up = performance.timeOrigin + performance.now()), { once: true, capture: true });
  });
  await pen("mousePressed", docToScreen(200, y), 1);
  for (let k = 1; k <= 8; k++) await pen("mouseMoved", docToScreen(200 + k * 25, y), 1);
  await pen("mouseReleased", docToScreen(400, y), 1);
  await other.waitForFunction(() => window.__seen !== undefined, null, { timeout: 30000 });
  seen.push((await other.evaluate(() => window.__seen)) - (await page.evaluate(() => window.__up)));
  await sleep(1200);
}

// A tool hotkey to the strip showing the tool: the time, and the frames
// the page drew between the key and the change (0: before the next frame).
const HOTKEYS = 20;
await page.locator("canvas.canvas-drawing").focus();
const hotkeys = [];
for (let i = 0; i < HOTKEYS; i++) {
  const [key, name] = i % 2 === 0 ? ["e", "Ластик"] : ["b", "Кисть"];
  await page.evaluate((name) => {
    const radio = document.querySelector(`[role="radio"][aria-label="${name}"]`);
    window.__tool = null;
    let frames = 0;
    let at = 0;
    const count = () => {
      frames++;
      if (window.__tool === null) requestAnimationFrame(count);
    };
    addEventListener(
      "keydown",
      () => {
        at = performance.now();
        frames = 0;
        requestAnimationFrame(count);
      },
      { once: true, capture: true },
    );
    new MutationObserver((_, o) => {
      if (radio.getAttribute("aria-checked") !== "true") return;
      o.disconnect();
      window.__tool = { ms: performance.now() - at, frames };
    }).observe(radio, { attributes: true });
  }, name);
  await page.keyboard.press(key);
  await page.waitForFunction(() => window.__tool !== null);
  hotkeys.push(await page.evaluate(() => window.__tool));
}

const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;
console.log(`project: ${SIDE} × ${SIDE}, 8 layers, ${made.tiles} tiles with pixels (${mb(made.bytes)} gzipped on the server)`);
console.log(`open, ${OPENS} reloads, from the navigation: first tiles drawn ${ms(opens.map((o) => o.tiles))}; first full drawing ${ms(opens.map((o) => o.drawn))}`);
console.log(`the same tile packs fetched alone by the page: ${ms(opens.map((o) => o.alone))}; full drawing over fetch alone: median ${median(opens.map((o) => o.drawn / o.alone)).toFixed(2)}×; page loaded (navigation response end) median ${median(opens.map((o) => o.nav)).toFixed(0)} ms`);
console.log(`memory: ${made.tiles} decoded tiles, each a 256 × 256 bitmap of 256 KB = ${mb(made.tiles * TILE * TILE * 4)} (a key shown twice is one bitmap; an empty place holds none), ${mb(screen)} of screen canvases (the view and its composition), JS heap ${mb(metrics.JSHeapUsedSize)} used of ${mb(metrics.JSHeapTotalSize)}; the browser's renderers ${mb(processes.renderer)} and GPU process ${mb(processes.gpu)} (PSS)`);
console.log(`2 s pen stroke (240 events): ${frames.length} frames, p95 ${pct(frames, 0.95).toFixed(1)} ms, median ${median(frames).toFixed(1)} ms, longest ${Math.max(...frames).toFixed(1)} ms, over 50 ms: ${frames.filter((f) => f > 50).length}`);
console.log(`512 px stroke at zoom ${Math.round(scale * 100)} %: ${tilesSent} tiles sent (the step names ${lastStep?.t === "tiles" ? lastStep.after.length : "?"} slots), pen-up to the saved record ${savedAt - penUp} ms; the road: ${road.map((x) => `${x.what} +${x.at - penUp} ms`).join(", ")}`);
console.log(`hotkey to tool change: median ${median(hotkeys.map((h) => h.ms)).toFixed(1)} ms, longest ${Math.max(...hotkeys.map((h) => h.ms)).toFixed(1)} ms, frames drawn between: at most ${Math.max(...hotkeys.map((h) => h.frames))} (${HOTKEYS} presses)`);
console.log(`seen on the other page: median ${median(seen).toFixed(0)} ms from pen-up (${Math.min(...seen).toFixed(0)} to ${Math.max(...seen).toFixed(0)}, ${SEEN} strokes)`);
await studio.stop();
