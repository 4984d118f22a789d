// The canvas on a tablet, upright (820 × 1180) and on its side (1180 × 820),
// with touch, as a tablet's browser opens it over plain http from a second
// network namespace (peer.mjs): the page never scrolls and the drawing
// takes the screen, the navigation fits or folds into a menu, the tool
// strip floats at the drawing's edge, and the layers and the generate
// panel open as drawers over the drawing that a tap outside closes. Needs
// root and iproute2 (as in CI); otherwise skipped.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { drawing, newProject } from "./canvas_page.mjs";
import { makePeer, openPaired, startWithTablet } from "./peer.mjs";
import { assertAccessible, assertNoProblems } from "./webui.mjs";

const peer = makePeer();
const skip = peer.why ?? false;
if (skip) console.log(`# skipped: ${skip}`);

let tablets;

before(async () => {
  if (!skip) tablets = await startWithTablet(peer);
});
after(async () => {
  await tablets?.stop();
  if (!skip) peer.remove();
});

const inside = (a, b) => a.x >= b.x - 1 && a.y >= b.y - 1 && a.x + a.width <= b.x + b.width + 1 && a.y + a.height <= b.y + b.height + 1;

for (const [width, height, way] of [
  [820, 1180, "upright"],
  [1180, 820, "on its side"],
]) {
  test(`a tablet ${way} (${width} × ${height}): the drawing takes the screen, the navigation fits, the strip floats, the panels are drawers`, { skip }, async () => {
    const { server } = tablets.studio;
    const project = await newProject(server, `Tablet ${width}`);
    const page = await openPaired(tablets, `/?project=${project.id}`, { viewport: { width, height }, hasTouch: true });
    await drawing(page).waitFor();

    const scrolls = await page.evaluate(() => [document.scrollingElement.scrollWidth > innerWidth, document.scrollingElement.scrollHeight > innerHeight]);
    assert.deepEqual(scrolls, [false, false], "the page does not scroll");
    const draw = await drawing(page).boundingBox();
    assert.ok(draw.width >= width * 0.95 && draw.height >= height * 0.75, `the drawing takes the screen: ${draw.width} × ${draw.height}`);

    // The navigation: every section reachable, nothing cut off.
    const nav = page.getByRole("navigation", { name: "Разделы студии" });
    assert.equal(await nav.evaluate((n) => n.scrollWidth <= n.clientWidth), true, "the navigation fits its width");
    const menu = nav.getByRole("button", { name: "Разделы" });
    if (await menu.isVisible()) {
      await menu.tap();
      await nav.getByRole("link", { name: "Настройки" }).waitFor();
      await page.touchscreen.tap(draw.x + draw.width / 2, draw.y + draw.height / 2);
      await nav.getByRole("link", { name: "Настройки" }).waitFor({ state: "hidden" });
    } else {
      for (const name of ["Проекты", "Настройки"]) assert.ok(inside(await nav.getByRole("link", { name }).boundingBox(), await nav.boundingBox()), name);
    }

    const strip = await page.getByRole("radiogroup", { name: "Инструменты" }).boundingBox();
    assert.ok(inside(strip, draw) && strip.x - draw.x < 24, "the tool strip floats at the drawing's left edge");

    // Each panel a drawer over the drawing, closed by a tap outside it.
    for (const [button, region] of [
      ["Слои", "Слои"],
      ["Генерация", "Генерация по холсту"],
    ]) {
      const panel = page.getByRole("region", { name: region, exact: true });
      assert.equal(await panel.isVisible(), false, `${region}: closed at first`);
      await page.getByRole("toolbar", { name: "Настройки и вид" }).getByRole("button", { name: button }).tap();
      await panel.waitFor();
      const shown = await panel.boundingBox();
      assert.ok(shown.x > draw.x && shown.x < draw.x + draw.width && shown.y < draw.y + draw.height, `${region}: over the drawing`);
      assert.deepEqual(await drawing(page).boundingBox(), draw, `${region}: the drawing stays where it was`);
      if (region === "Слои") await assertAccessible(page);
      await page.touchscreen.tap(draw.x + 80, draw.y + draw.height * 0.8);
      await panel.waitFor({ state: "hidden" });
    }
    assert.equal((await page.evaluate(() => [...document.querySelectorAll("canvas.canvas-drawing")].length)), 1);
    assertNoProblems(page, "unpaired");
  });
}
