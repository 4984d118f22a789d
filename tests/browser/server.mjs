// The built server on a free loopback port with a data folder of its own,
// and Chromium from the system with the launcher page open.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

// The stand-in engine (its executable in VELMORA_ENGINE_STANDIN) on loopback
// at `port` (a free one by default), playing the `scenario` file if given;
// resolves once it answers. stop() resolves once it has exited; start()
// starts it again on the same port, playing `scenario` instead if given.
export async function startEngine({ port, scenario } = {}) {
  port ??= await freePort();
  const url = `http://127.0.0.1:${port}`;
  let proc;
  const engine = {
    url,
    port,
    start: async (again = {}) => {
      scenario = again.scenario ?? scenario;
      const args = ["--host", "127.0.0.1", "--port", String(port), ...(scenario ? ["--scenario", scenario] : [])];
      proc = spawn(process.env.VELMORA_ENGINE_STANDIN, args, { stdio: "ignore" });
      await until(async () => (await fetch(url + "/system_stats")).ok, "the engine");
    },
    stop: () => stopProcess(proc),
  };
  await engine.start();
  return engine;
}

// Ends a child process; resolves once it has exited.
export const stopProcess = (proc) => new Promise((resolve) => {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return resolve();
  proc.once("exit", resolve);
  proc.kill("SIGTERM");
});

const LOG_KEPT = 8192;

// Resolves once `check` answers true, tried every tenth of a second (a try
// that throws is "not yet"); fails after a minute, naming `what`.
export async function until(check, what) {
  for (let i = 0; i < 600; i++) {
    try { if (await check()) return; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Whether `server` has the engine online, and a wait until it has.
export const engineOnline = async (server) => (await (await fetch(server.base + "/api/status")).json()).comfy.online;
export const untilEngineOnline = (server, what = "the server with the engine online") => until(() => engineOnline(server), what);

// `engineUrl`: the engine the server connects to (none answers by default);
// `host`: the address it listens on (this PC only by default); `port` and
// `dataDir`: its own (a free port and a new folder, removed by stop(), by
// default), so that a server can be started again where one stopped;
// `env`: more of its environment. stop() resolves once it has exited.
export async function startServer({ engineUrl = null, host = "127.0.0.1", port, dataDir, env = {} } = {}) {
  const home = dataDir ? null : mkdtempSync(join(tmpdir(), "velmora-browser-"));
  dataDir ??= join(home, "data");
  const engine = engineUrl ? { VELMORA_COMFY_URL: engineUrl } : {};
  // Another program may take a free port between freePort() and the bind
  // (other suites start servers too): a port of our own choice is then
  // chosen again, a port the caller named is its failure.
  let proc;
  for (let attempt = 1; ; attempt++) {
    const chosen = port ?? (await freePort());
    const serverEnv = { ...process.env, VELMORA_DATA_DIR: dataDir, VELMORA_PORT: String(chosen), VELMORA_COMFY_MANAGED: "0", ...engine, ...env };
    try {
      proc = await listening(host, chosen, serverEnv);
      port = chosen;
      break;
    } catch (e) {
      if (port !== undefined || attempt === 5 || !String(e.message).includes("Address already in use")) {
        if (home) rmSync(home, { recursive: true, force: true });
        throw e;
      }
    }
  }
  const base = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(base + "/api/launcher/state")).ok, "the server");
  return {
    base,
    dataDir,
    stop: async () => {
      await stopProcess(proc);
      if (home) rmSync(home, { recursive: true, force: true });
    },
  };
}

// The server started on `host`:`port`, once it says it listens; whatever
// else answers on the port is not the one under test. When it ends first,
// the failure carries its log.
async function listening(host, port, env) {
  const proc = spawn(process.env.VELMORA_STUDIO_EXE, ["--server", "--host", host, "--port", String(port)], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  proc.stderr.setEncoding("utf8");
  await new Promise((resolve, reject) => {
    proc.stderr.on("data", (text) => {
      log = (log + text).slice(-LOG_KEPT);
      if (log.includes("Listening on http://")) resolve();
    });
    proc.once("exit", () => reject(new Error(`the server ended while starting:\n${log}`)));
  });
  return proc;
}

// Debian's Chromium.
export const chromiumPath = () => ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));

// Chromium, or the program `executablePath` that starts it, with WebGL on
// its software rasteriser (the 3D view draws with it on a machine without a GPU).
// 2D canvases stay off that rasteriser: drawn through it, the same tiles read
// back with other pixel values after a reload, which the canvas tests compare.
export async function launchBrowser(executablePath = chromiumPath()) {
  return chromium.launch({
    executablePath,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-accelerated-2d-canvas"],
  });
}

// The launcher page with a fake bridge whose get_state answers `states`
// in turn (the last one repeats); calls are recorded in window.__calls.
export async function openWithBridge(browser, base, states, extra = "") {
  const page = await browser.newPage();
  // The page's clock stands still until a test moves it, so each state the
  // bridge hands out comes with the poll the test asks for, however slow the
  // machine.
  await page.clock.install({ time: new Date("2026-01-01T12:00:00Z") });
  await page.clock.pauseAt(new Date("2026-01-01T12:00:01Z"));
  await page.addInitScript(({ states, extra }) => {
    window.__calls = [];
    let i = 0;
    const answer = (name, arg) => {
      window.__calls.push([name, arg]);
      if (name === "get_state") return states[Math.min(i++, states.length - 1)];
      if (name === "get_lang") return "ru";
      return { ok: true };
    };
    window.velmoraBridge = new Proxy({}, { get: (_, name) => (arg) => Promise.resolve(answer(name, arg)) });
    eval(extra);
  }, { states, extra });
  await page.goto(base + "/launcher");
  return page;
}
