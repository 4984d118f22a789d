// The page's QR encoder: sizes and view boxes, both format copies, and a
// screenshot that zbarimg decodes back to the text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./server.mjs";

let server, browser, page, dir;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(server.base + "/launcher");
  dir = mkdtempSync(join(tmpdir(), "velmora-qr-"));
});
after(async () => { await browser?.close(); server?.stop(); rmSync(dir, { recursive: true, force: true }); });

const PAIRING = "http://192.168.1.23:7777/?pair=123456";
const ROWS = [["empty", "", 29], ["17 bytes", "a".repeat(17), 29], ["18 bytes", "a".repeat(18), 33],
  ["pairing URL", PAIRING, 37], ["134 bytes", "b".repeat(134), 49], ["non-ASCII", "Пароль ✓ 😀", 33]];

for (const [name, qrText, box] of ROWS) {
  test(`QR of ${name}`, async () => {
    const svg = await page.evaluate((t) => makeQrSvg(t, 176), qrText);
    assert.match(svg, new RegExp(`viewBox="0 0 ${box} ${box}"`));
    assert.match(svg, /width="176" height="176"/);
    // Both copies of the format information for level L, mask 0.
    const bits = await page.evaluate((t) => {
      const svg = makeQrSvg(t);
      const n = Number(svg.match(/viewBox="0 0 (\d+)/)[1]) - 8;
      const on = new Set([...svg.matchAll(/<rect x="(\d+)" y="(\d+)" width="1"/g)].map((m) => (m[2] - 4) + "," + (m[1] - 4)));
      const at = (r, c) => (on.has(r + "," + c) ? "1" : "0");
      const first = [0, 1, 2, 3, 4, 5].map((c) => at(8, c)).join("") + at(8, 7) + at(8, 8) + at(7, 8) + [5, 4, 3, 2, 1, 0].map((r) => at(r, 8)).join("");
      const second = [0, 1, 2, 3, 4, 5, 6].map((i) => at(n - 1 - i, 8)).join("") + [0, 1, 2, 3, 4, 5, 6, 7].map((i) => at(8, n - 8 + i)).join("");
      return [first, second];
    }, qrText);
    assert.deepEqual(bits, ["111011111000100", "111011111000100"]);
    if (!qrText) return;
    await page.setContent(`<body style="margin:0;background:#fff">${svg}</body>`);
    const shot = join(dir, "qr.png");
    await page.locator("svg").screenshot({ path: shot });
    assert.equal(execFileSync("zbarimg", ["-q", "--raw", shot], { encoding: "utf8" }).replace(/\n$/, ""), qrText);
    await page.goto(server.base + "/launcher");
  });
}

test("a text over 134 bytes draws no symbol", async () => {
  assert.equal(await page.evaluate(() => makeQrSvg("c".repeat(135))), "");
});
