// A device on the local network, for real: a second network namespace
// joined to this one by a veth pair, and Chromium started inside it, which
// opens the server (listening beyond this PC) at this PC's end of the link,
// as a tablet would. Needs root and iproute2 (as in CI).
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromiumPath, launchBrowser } from "./server.mjs";
import { newPage, startStudio } from "./webui.mjs";

const PREFIX = "velmora-webui-";
const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch (e) { return e.code !== "ESRCH"; } };

// The namespace and its link, named after this process; `why` when they
// cannot be made here.
export function makePeer() {
  if (process.getuid?.() !== 0) return { why: "not running as root: no network namespace for a device on the network" };
  try { ip("-V"); } catch { return { why: "iproute2 (the ip command) is missing: no network namespace for a device on the network" }; }
  // Namespaces of earlier runs that died before removing theirs.
  for (const name of existsSync("/run/netns") ? readdirSync("/run/netns") : []) {
    const pid = Number(name.slice(PREFIX.length));
    if (name.startsWith(PREFIX) && Number.isInteger(pid) && !alive(pid)) try { ip("netns", "del", name); } catch { /* gone */ }
  }
  const pid = process.pid;
  const ns = PREFIX + pid;
  const link = `vwu${pid % 1000000}`;
  const net = `10.${250 + ((pid >> 6) % 6)}.${(pid % 64) * 4}`;
  const peer = { ns, link, local: `${net}.1`, remote: `${net}.2` };
  peer.remove = () => {
    try { ip("link", "del", `${link}a`); } catch { /* gone */ }
    try { ip("netns", "del", ns); } catch { /* gone */ }
  };
  try {
    ip("netns", "add", ns);
    ip("link", "add", `${link}a`, "type", "veth", "peer", "name", `${link}b`);
    ip("link", "set", `${link}b`, "netns", ns);
    ip("addr", "add", `${peer.local}/30`, "dev", `${link}a`);
    ip("link", "set", `${link}a`, "up");
    ip("netns", "exec", ns, "ip", "addr", "add", `${peer.remote}/30`, "dev", `${link}b`);
    ip("netns", "exec", ns, "ip", "link", "set", `${link}b`, "up");
    ip("netns", "exec", ns, "ip", "link", "set", "lo", "up");
  } catch (e) {
    peer.remove();
    return { why: `ip netns is not permitted here (${String(e.stderr ?? e.message).trim()}): no device on the network` };
  }
  return peer;
}

// Chromium inside the namespace of `peer`; Playwright talks to it over its
// pipe. Its wrapper script is written into the folder `home`.
export async function launchInPeer(peer, home) {
  const wrapper = join(home, "chromium-in-netns");
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${peer.ns} ${chromiumPath()} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return launchBrowser(wrapper);
}

// The studio listening beyond this PC (with more of its environment in
// `env`), and a tablet's Chromium inside the namespace of `peer`: `browser`,
// url(path) the studio's address as the tablet opens it, and `home` a
// folder of the test's own. stop() ends both and removes the folder (the
// namespace stays for peer.remove()).
export async function startWithTablet(peer, env = {}) {
  const home = mkdtempSync(join(tmpdir(), "velmora-tablet-"));
  const tablet = {
    home,
    url: (path = "/") => `http://${peer.local}:${new URL(tablet.studio.server.base).port}${path}`,
    stop: async () => {
      await tablet.browser?.close();
      await tablet.studio?.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
  try {
    tablet.studio = await startStudio({ host: "0.0.0.0", env });
    tablet.browser = await launchInPeer(peer, home);
  } catch (e) {
    await tablet.stop();
    throw e;
  }
  return tablet;
}

// A pairing code that is not `code`.
export const otherCode = (code) => String((Number(code) + 1) % 1000000).padStart(6, "0");

// A page of the tablet's browser (of newPage's `options`) at the studio's
// `path`, paired with this PC's code.
export async function openPaired(tablet, path, options = {}) {
  const page = await newPage(tablet.browser, options);
  await page.goto(tablet.url(path));
  const { code } = await (await fetch(tablet.studio.server.base + "/api/pair/info")).json();
  await page.getByRole("textbox", { name: "Код подключения" }).fill(code);
  await page.getByRole("button", { name: "Подключить" }).click();
  return page;
}
