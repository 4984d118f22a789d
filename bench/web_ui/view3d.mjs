// The 3D view's figures, against the optimised server on loopback, in one
// run of Chromium with WebGL on its software rasteriser (so the absolute
// times are the software renderer's; the ratios are the figures):
//   - open: a project's 3D mode whose body is a 100,000-triangle, 20 MB GLB
//     (tests/support/body_models.py), from the navigation to the first
//     drawing of the body, beside a bare three.js page's load, parse and
//     first drawing of the same file;
//   - orbit: that body orbited with the mouse at 1280 × 800, the frame
//     times, beside the bare page orbiting it with three.js's own controls;
//   - a pose change seen on the other device: a joint turned on one page
//     until a second page of the project shows it;
//   - the first screen's scripts and styles, gzip: the 3D view stays a
//     chunk of its own.
// Run after tests/browser/run.sh --install:
//   node --experimental-websocket bench/web_ui/view3d.mjs \
//     build/bench/src/VelmoraStudio build/bench/bench_engine_standin/engine_standin
import { execFileSync } from "node:child_process";
import { createReadStream, mkdtempSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { ms, pct, studioFromArgs } from "./figures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const exe = studioFromArgs("view3d.mjs", { websocket: true });
const browserTests = join(here, "../../tests/browser");
const { newPage, openStudio, startStudio } = await import(join(browserTests, "webui.mjs"));
const { newProject } = await import(join(browserTests, "canvas_page.mjs"));

const RUNS = 5;
const BODY = "Bodies/Male_Base.glb";
const VIEWPORT = { width: 1280, height: 800 };
const models = mkdtempSync(join(tmpdir(), "velmora-bench3d-"));
execFileSync("/usr/bin/python3", [join(here, "../../tests/support/body_models.py"), models, "--triangles", "100000", "--texture", "2300"], { stdio: "inherit" });
const glb = join(models, BODY);
const studio = await startStudio({ env: { VELMORA_MODELS_DIR: models } });
const base = studio.server.base;


// --- the bare page: three.js from the web UI's own packages, the same GLB
const three = join(here, "../../web/node_modules/three");
const TYPES = { ".js": "text/javascript", ".html": "text/html", ".glb": "model/gltf-binary" };
const BARE = `<!doctype html><html><body style="margin:0"><canvas id="c" style="width:100vw;height:100vh;display:block"></canvas>
<script type="importmap">{"imports":{"three":"/three/build/three.module.js","three/addons/":"/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from "three";
import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
const canvas = document.getElementById("c");
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
renderer.setSize(innerWidth, innerHeight, false);
const scene = new THREE.Scene();
scene.add(new THREE.HemisphereLight(0xffffff, 0x888888, 2));
const camera = new THREE.PerspectiveCamera(35, innerWidth / innerHeight, 0.05, 100);
camera.position.set(0, 1, 4);
const controls = new OrbitControls(camera, canvas);
controls.target.set(0, 0.9, 0);
controls.update();
const draw = () => requestAnimationFrame(() => renderer.render(scene, camera));
controls.addEventListener("change", draw);
const gltf = await new GLTFLoader().loadAsync("/model.glb");
scene.add(gltf.scene);
// Drawn once the frame after the first drawing comes, as the 3D view is timed.
requestAnimationFrame(() => {
  renderer.render(scene, camera);
  requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawn = performance.now(); }));
});
</script></body></html>`;
const bare = createServer((req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  const file = path === "/model.glb" ? glb : path.startsWith("/three/") ? join(three, path.slice(7)) : null;
  if (path === "/") return res.writeHead(200, { "Content-Type": "text/html" }).end(BARE);
  if (!file || !statSync(file, { throwIfNoEntry: false })?.isFile()) return res.writeHead(404).end();
  res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
  createReadStream(file).pipe(res);
});
await new Promise((r) => bare.listen(0, "127.0.0.1", r));
const bareBase = `http://127.0.0.1:${bare.address().port}`;

// Frame times while the mouse orbits the canvas `target`: each step moves
// the mouse and waits for the frame after the one that drew the move.
async function orbit(page, target) {
  const box = await target.boundingBox();
  const y = box.y + box.height / 2;
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.mouse.move(box.x + box.width * 0.3, y);
  await page.mouse.down();
  const times = [];
  for (let i = 1; i <= 60; i++) {
    const t0 = performance.now();
    await page.mouse.move(box.x + box.width * (0.3 + (0.4 * i) / 60), y);
    await frame();
    times.push(performance.now() - t0);
  }
  await page.mouse.up();
  return times;
}

// The project's 3D mode with the body shown, from the navigation to the
// body's first drawing (the frame after its shape panel appears).
async function openStudio3d(pid) {
  const page = await openStudio(studio, "/", { viewport: VIEWPORT });
  await page.goto(`${base}/?project=${pid}&mode=3d`);
  await page.getByRole("slider", { name: "Живот" }).waitFor({ timeout: 120_000 });
  const drawn = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now())))));
  return { page, drawn };
}

const project = await newProject(studio.server, "Bench");
await fetch(`${base}/api/projects/${project.id}`, {
  method: "PUT",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ scene3d: { model3d: BODY, merge: true } }),
});

const openOurs = [], openBare = [], orbitOurs = [], orbitBare = [];
for (let run = 0; run < RUNS; run++) {
  const ours = await openStudio3d(project.id);
  openOurs.push(ours.drawn);
  if (run === 0) orbitOurs.push(...(await orbit(ours.page, ours.page.getByRole("img", { name: "3D-вид" }))));
  await ours.page.context().close();
  const page = await newPage(studio.browser, { viewport: VIEWPORT });
  await page.goto(bareBase + "/");
  await page.waitForFunction(() => "__drawn" in window, null, { timeout: 120_000 });
  openBare.push(await page.evaluate(() => window.__drawn));
  if (run === 0) orbitBare.push(...(await orbit(page, page.locator("canvas"))));
  await page.context().close();
}

// --- a pose change seen on the other device
const a = await openStudio3d(project.id);
const b = await openStudio3d(project.id);
const seen = [];
for (const select of [a.page, b.page]) await select.getByRole("combobox", { name: "Сустав" }).first().selectOption("upperarm_l");
for (let i = 1; i <= 10; i++) {
  const value = -5 * i;
  await a.page.waitForTimeout(1200); // a quiet second: the change goes at once
  const watch = b.page.evaluate(
    (v) =>
      new Promise((resolve) => {
        const look = () => {
          const input = [...document.querySelectorAll("input[type=range]")].find((el) => el.closest("label")?.textContent?.startsWith("Крен"));
          if (input && Number(input.value) === v) resolve(Date.now());
          else requestAnimationFrame(look);
        };
        look();
      }),
    value,
  );
  const sent = await a.page.getByRole("slider", { name: "Крен (Z)" }).evaluate((el, v) => {
    const t = Date.now();
    el.value = String(v);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return t;
  }, value);
  seen.push((await watch) - sent);
}
await a.page.context().close();
await b.page.context().close();

// --- the first screen's scripts and styles, and the 3D view's chunk
const dist = join(dirname(exe), "web", "dist");
const sizeOf = async (path, wait) => {
  const page = await openStudio(studio, "/", { viewport: VIEWPORT });
  const assets = new Set();
  page.on("response", (r) => { const u = new URL(r.url()); if (/^\/assets\/.*\.(js|css)$/.test(u.pathname)) assets.add(u.pathname); });
  await page.goto(base + path);
  await wait(page);
  await page.waitForLoadState("networkidle");
  await page.context().close();
  return [...assets].reduce((n, f) => n + gzipSync(readFileSync(join(dist, f)), { level: 9 }).length, 0);
};
const first = await sizeOf("/?view=generate", (p) => p.locator("form textarea").first().waitFor());
const with3d = await sizeOf(`/?project=${project.id}&mode=3d`, (p) => p.getByRole("slider", { name: "Живот" }).waitFor({ timeout: 120_000 }));

await studio.stop();
bare.close();
const size = statSync(glb).size;
const ratio = (x, y) => (pct(x, 0.5) / pct(y, 0.5)).toFixed(2);
console.log(`\nbody: ${(size / 1e6).toFixed(1)} MB, 100,000+ triangles; Chromium, software WebGL, ${VIEWPORT.width} × ${VIEWPORT.height}\n`);
console.log("| measure | 3D view | bare three.js page | ratio | goal |\n|---|---|---|---|---|");
console.log(`| open to the first drawing | ${ms(openOurs)} | ${ms(openBare)} | ${ratio(openOurs, openBare)} | ≤ 1.2 |`);
console.log(`| orbit frame time, median | ${pct(orbitOurs, 0.5).toFixed(0)} ms | ${pct(orbitBare, 0.5).toFixed(0)} ms | ${ratio(orbitOurs, orbitBare)} | ≤ 1.2 |`);
console.log(`| orbit frame time, p95 | ${pct(orbitOurs, 0.95).toFixed(0)} ms | ${pct(orbitBare, 0.95).toFixed(0)} ms | | |`);
console.log(`| a pose change seen on the other page | ${ms(seen)} | | | ≤ 300 ms |`);
console.log(`| first screen's scripts and styles, gzip | ${(first / 1024).toFixed(1)} KB | | | ≤ 100 KB |`);
console.log(`| the 3D mode's scripts and styles, gzip | ${(with3d / 1024).toFixed(1)} KB | | | (a chunk of its own) |`);
