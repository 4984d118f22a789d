// The web UI's figures, against the optimised server and the stand-in
// engine on loopback, in one run:
//   - size: the first screen's scripts and styles (what the page loads up
//     to an interactive generate form), and each further screen's, raw,
//     gzip and brotli, from the built dist beside the executable;
//   - time to the form: from the page's navigation to a generate form that
//     takes input (its prompt and an enabled generate button);
//   - time to the picture: from the generate click to the result picture
//     in view beside the form, at 1024 × 768 and at 2560 × 1440 with no
//     scrolling (a run whose picture is not wholly in the window, or whose
//     page scrolls, fails), beside the same request followed without a
//     browser, by polling GET /api/jobs and by the event channel, then its
//     picture fetched;
//   - the library scroll: the grid scrolled from the first to the last of
//     10,000 items, half a screen per frame, and the frames over 50 ms.
// Run after the browser tests installed Playwright (tests/browser/run.sh
// --install), with Node.js 22, or 20 with the WebSocket flag:
//   node --experimental-websocket bench/web_ui/run.mjs \
//     build/bench/src/VelmoraStudio build/bench/bench_engine_standin/engine_standin
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { ms, studioFromArgs } from "./figures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const exe = studioFromArgs("run.mjs", { websocket: true });
const browserTests = join(here, "../../tests/browser");
const { newPage, openStudio, shellUrl, startStudio } = await import(join(browserTests, "webui.mjs"));
const { fillLibrary } = await import(join(browserTests, "library_fixture.mjs"));

const RUNS = 10;
const LIBRARY = 10_000;
const dist = join(dirname(exe), "web", "dist");
const studio = await startStudio();
const base = studio.server.base;

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

// Marks, in the page's own clock from its navigation: "form" when the
// generate form takes input, "click" at the generate click, "picture" at
// the frame after the result picture beside the form loaded, with
// "inView" saying whether it stood wholly in the window with the page
// unscrolled. The generate request's form is kept in __generate, to send
// it again without a browser.
function marks() {
  window.__bench = {};
  const send = window.fetch;
  window.fetch = (input, init) => {
    if (input instanceof Request && input.method === "POST" && new URL(input.url).pathname === "/api/generate") window.__generate = input.clone().formData();
    return send(input, init);
  };
  const mark = (name) => { if (!(name in window.__bench)) window.__bench[name] = performance.now(); };
  new MutationObserver(() => {
    const form = document.querySelector("form");
    if (form?.querySelector("textarea") && form.querySelector("button[type=submit]:not([disabled])")) mark("form");
  }).observe(document, { subtree: true, childList: true, attributes: true });
  document.addEventListener("click", (e) => { if (e.target instanceof Element && e.target.closest("button[type=submit]")) mark("click"); }, true);
  document.addEventListener("load", (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || !img.closest(".results-picture") || !("click" in window.__bench)) return;
    requestAnimationFrame(() => {
      if ("picture" in window.__bench) return;
      const r = img.getBoundingClientRect();
      const root = document.documentElement;
      window.__bench.inView = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && root.scrollHeight <= innerHeight && scrollY === 0;
      mark("picture");
    });
  }, true);
}

async function formPage(path = "/?view=generate", viewport = { width: 1280, height: 800 }) {
  const page = await newPage(studio.browser, { viewport });
  await page.goto(shellUrl(studio.server));
  await page.context().addInitScript(marks);
  const assets = [];
  page.on("response", (r) => { const u = new URL(r.url()); if (u.pathname.startsWith("/assets/")) assets.push(u.pathname); });
  await page.goto(base + path);
  await page.waitForFunction(() => "form" in window.__bench);
  return { page, assets };
}

// --- sizes: what the first screen loads, then what each further screen adds
function sizes(files) {
  let raw = 0, gzip = 0, brotli = 0;
  for (const f of files) {
    const bytes = readFileSync(join(dist, f));
    raw += bytes.length;
    gzip += gzipSync(bytes, { level: 9 }).length;
    brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { raw, gzip, brotli };
}
const sizeRows = [];
{
  const { page, assets } = await formPage();
  const first = [...new Set(assets)].filter((f) => /\.(js|css)$/.test(f));
  sizeRows.push(["first screen (generate)", first]);
  const nav = page.getByRole("navigation", { name: "Разделы студии" });
  for (const [name, title] of [["queue", "Очередь"], ["library", "Библиотека"], ["models", "Модели"], ["settings", "Настройки"]]) {
    const before = new Set(assets);
    await nav.getByRole("link", { name: title, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: title }).waitFor();
    await page.waitForLoadState("networkidle");
    sizeRows.push([`+ ${name}`, [...new Set(assets)].filter((f) => !before.has(f) && /\.(js|css)$/.test(f))]);
  }
  await page.context().close();
}

// --- time to the form and to the picture, beside the same job without a browser
const VIEWPORTS = [
  { width: 1024, height: 768 },
  { width: 2560, height: 1440 },
];
const toForm = [];
const toPicture = new Map(VIEWPORTS.map((v) => [v, []]));
const byPolling = [];
const byEvents = [];

async function picture(job) {
  const answer = await fetch(`${base}/api/library/${job.results[0]}/image`);
  await answer.arrayBuffer();
}

async function generate(request) {
  const answer = await fetch(`${base}/api/generate`, request);
  if (!answer.ok) throw new Error(`generate: HTTP ${answer.status} ${await answer.text()}`);
  return answer.json();
}

async function followByPolling(request) {
  const t0 = performance.now();
  const job = await generate(request);
  for (;;) {
    const { jobs } = await (await fetch(`${base}/api/jobs`)).json();
    const now = jobs.find((j) => j.id === job.id);
    if (now?.status === "done" && now.results.length > 0) { await picture(now); break; }
    if (now && ["error", "cancelled"].includes(now.status)) throw new Error(`job ${now.status}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return performance.now() - t0;
}

async function followByEvents(request) {
  const ws = new WebSocket(`${base.replace("http", "ws")}/api/ws`);
  await new Promise((resolve, reject) => { ws.onmessage = resolve; ws.onerror = reject; });  // "hello"
  const t0 = performance.now();
  let id = null;
  const done = new Promise((resolve, reject) => {
    const seen = [];
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.type !== "job") return;
      seen.push(m.job);
      const j = seen.find((x) => x.id === id && x.status === "done" && x.results.length > 0);
      if (j) resolve(j);
      else if (seen.some((x) => x.id === id && ["error", "cancelled"].includes(x.status))) reject(new Error("job failed"));
    };
  });
  id = (await generate(request)).id;
  await picture(await done);
  ws.close();
  return performance.now() - t0;
}

for (let run = 0; run < RUNS * VIEWPORTS.length; run++) {
  const viewport = VIEWPORTS[run % VIEWPORTS.length];
  const { page } = await formPage("/?view=generate", viewport);
  const form = page.getByRole("form", { name: "SDXL" });
  await form.getByRole("textbox", { name: "Запрос" }).fill(`a lighthouse at dusk, run ${run}`);
  await form.getByRole("button", { name: "Сгенерировать" }).click();
  await page.waitForFunction(() => "picture" in window.__bench, null, { timeout: 120_000 });
  const m = await page.evaluate(() => window.__bench);
  if (!m.inView) throw new Error(`run ${run} at ${viewport.width} × ${viewport.height}: the picture was not in view without scrolling`);
  toForm.push(m.form);
  toPicture.get(viewport).push(m.picture - m.click);
  // The same request's parts, each a text or a file's name, type and bytes.
  const parts = await page.evaluate(async () => Promise.all([...(await window.__generate).entries()].map(async ([name, v]) =>
    typeof v === "string" ? [name, v] : [name, v.name, v.type, [...new Uint8Array(await v.arrayBuffer())]])));
  await page.context().close();
  // The same request, followed without a browser.
  const replay = () => {
    const body = new FormData();
    for (const [name, v, type, bytes] of parts) {
      if (bytes) body.append(name, new Blob([Uint8Array.from(bytes)], { type }), v);
      else body.append(name, v);
    }
    return { method: "POST", body };
  };
  byPolling.push(await followByPolling(replay()));
  byEvents.push(await followByEvents(replay()));
}

// --- the library scroll
await fillLibrary(studio.server, LIBRARY - 1);
let scroll;
{
  const page = await openStudio(studio, "/?view=library");
  const grid = page.getByRole("grid", { name: "Картинки библиотеки" });
  await grid.getByRole("gridcell").first().waitFor();
  scroll = await grid.evaluate(async (g, count) => {
    const frames = [];
    let last = null;
    // Half a screen per frame until the last row is on screen and every
    // page is loaded.
    await new Promise((resolve) => {
      const step = (t) => {
        if (last !== null) frames.push(t - last);
        last = t;
        g.scrollTop += g.clientHeight / 2;
        const rows = Number(g.getAttribute("aria-rowcount"));
        const columns = Number(g.getAttribute("aria-colcount"));
        if (rows * columns >= count && g.scrollTop + g.clientHeight >= g.scrollHeight - 1) resolve();
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    const sorted = [...frames].sort((a, b) => a - b);
    return { frames: frames.length, over50: frames.filter((f) => f > 50).length, longest: sorted.at(-1), p99: sorted[Math.floor(sorted.length * 0.99)] };
  }, LIBRARY - 1);
  await page.context().close();
}
await studio.stop();

console.log("\nSize (scripts and styles, from the built dist)");
console.log("| what | files | raw | gzip | brotli |\n|---|---|---|---|---|");
for (const [what, files] of sizeRows) {
  const s = sizes(files);
  console.log(`| ${what} | ${files.map((f) => f.replace("/assets/", "")).join(", ") || "none"} | ${kb(s.raw)} | ${kb(s.gzip)} | ${kb(s.brotli)} |`);
}
console.log(`\nTimes (${RUNS} runs at each window size, loopback, stand-in engine)`);
console.log("| what | time |\n|---|---|");
console.log(`| page load to an interactive generate form | ${ms(toForm)} |`);
for (const [v, times] of toPicture) console.log(`| generate click to the picture in view beside the form, ${v.width} × ${v.height}, no scrolling (browser) | ${ms(times)} |`);
console.log(`| the same request followed by polling GET /api/jobs every 50 ms, then its picture | ${ms(byPolling)} |`);
console.log(`| the same request followed by the event channel, then its picture | ${ms(byEvents)} |`);
console.log(`\nLibrary scroll (${LIBRARY.toLocaleString("en")} items, 1280 × 800, half a screen per frame)`);
console.log("| frames | over 50 ms | longest | 99th percentile |\n|---|---|---|---|");
console.log(`| ${scroll.frames} | ${scroll.over50} | ${scroll.longest.toFixed(1)} ms | ${scroll.p99.toFixed(1)} ms |`);
