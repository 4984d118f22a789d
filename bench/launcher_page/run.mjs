// Cost of applying a launcher state of 200 events and 150 errors in the
// launcher page, in Chromium: the median of 100 applications of an
// unchanged state (lists kept) and of a changed one (lists rebuilt).
// Run after the browser tests installed Playwright:
//   node bench/launcher_page/run.mjs build/bench/src/VelmoraStudio
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));
process.env.VELMORA_STUDIO_EXE = process.argv[2];
const { startServer, launchBrowser } = await import(join(here, "../../tests/browser/server.mjs"));

const server = await startServer();
const browser = await launchBrowser();
const page = await browser.newPage();

await page.goto(server.base + "/launcher");
const result = await page.evaluate(() => {
  const make = (ts) => ({
    version: "0.1.0-beta", lang: "ru", studio_url: "http://127.0.0.1:7777", server_mode: true, booting: false,
    lan_urls: [{ url: "http://192.168.1.23:7777", adapter: "eth0" }], pair_code: "123456",
    engine: { online: true, queue: 2, state: "running", detail: "", progress: null },
    gpu: { gpu: { name: "NVIDIA GeForce RTX 4090", vram_mb: 24564, driver: "550" }, gpu_profile: "auto", profile_summary: "Авто · 24+ ГБ: динамический VRAM, резерв 1.8 ГБ" },
    events: Array.from({ length: 200 }, (_, i) => ({ id: "e" + i, ts: ts + i, kind: "startup", message: "Движок генерации готов " + i })),
    errors: Array.from({ length: 150 }, (_, i) => ({ id: "r" + i, ts: ts + i, source: ["ui", "system", "generation"][i % 3],
      title: "Ошибка генерации", message: "Не удалось " + i, details: "trace " + i, device: "ПК" })),
    updates: { status: "available", available: true, version: "1.2.0", size_bytes: 123456789, resolved_channel: "beta" },
  });
  document.getElementById("tabErrors").click();
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const time = (states) => states.map((s) => { const t0 = performance.now(); applyState(s); return performance.now() - t0; });
  const measure = (base) => {
    const same = make(base);
    applyState(same);
    return {
      unchanged: median(time(Array.from({ length: 100 }, () => same))),
      changed: median(time(Array.from({ length: 100 }, (_, i) => make(base + 1000 * (i + 1))))),
    };
  };
  const ru = measure(1e9);
  localStorage.setItem("velmora.lang", "en");
  langSwitchedByUser = true;  // as setLauncherLang does, without telling the server
  launcherLang = "en";
  return { ru, en: measure(2e9) };
});
for (const lang of ["ru", "en"]) {
  console.log(`${lang} page, unchanged state: median ${result[lang].unchanged.toFixed(3)} ms (goal < 2 ms)`);
  console.log(`${lang} page, changed state:   median ${result[lang].changed.toFixed(3)} ms (goal < 16 ms)`);
}
await browser.close();
server.stop();
