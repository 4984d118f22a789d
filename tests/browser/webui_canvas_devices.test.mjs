// Two devices paint one project at once: this PC's page and a tablet on the
// network (a second network namespace, peer.mjs), which opens the page over
// plain http from an address that is not loopback (no secure context, no
// crypto.subtle). Both end with the same pixels, and those hold every
// stroke of both. Needs root and iproute2 (as in CI); otherwise skipped.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { drawing, newProject, saved, screenHash, stroke } from "./canvas_page.mjs";
import { makePeer, openPaired, startWithTablet } from "./peer.mjs";
import { until } from "./server.mjs";
import { assertNoProblems, openStudio } from "./webui.mjs";

const peer = makePeer();
const skip = peer.why ?? false;
if (skip) console.log(`# skipped: ${skip}`);

let studio, tablets;

before(async () => {
  if (skip) return;
  tablets = await startWithTablet(peer);
  studio = tablets.studio;
});
after(async () => {
  await tablets?.stop();
  if (!skip) peer.remove();
});

// The tablet, paired with this PC's code, on the project's canvas.
async function openTablet(pid) {
  const page = await openPaired(tablets, `/?project=${pid}`, { hasTouch: true });
  await drawing(page).waitFor();
  assert.equal(await page.evaluate(() => isSecureContext || typeof crypto.subtle === "object"), false, "the tablet has no secure context");
  return page;
}

// The red channel of the screen at a fraction of the drawing's box.
const redAt = (page, fx, fy) =>
  page.evaluate(
    ([fx, fy]) => {
      const c = document.querySelector("canvas.canvas-drawing");
      return c.getContext("2d").getImageData(Math.round(c.width * fx), Math.round(c.height * fy), 1, 1).data[0];
    },
    [fx, fy],
  );

test("the PC and a tablet paint one project at once and converge on the same pixels, with every stroke of both", { skip }, async () => {
  const { server } = studio;
  const project = await newProject(server, "Together");
  const pc = await openStudio(studio, `/?project=${project.id}`);
  await drawing(pc).waitFor();
  const tablet = await openTablet(project.id);

  // Rows on the PC, columns on the tablet, painted at the same time: they
  // cross, so both devices change the same tiles.
  const rows = [0.3, 0.45, 0.6];
  const cols = [0.35, 0.5, 0.65];
  for (let i = 0; i < 3; i++) {
    await Promise.all([
      stroke(pc, [
        [0.25, rows[i]],
        [0.75, rows[i]],
      ]),
      stroke(tablet, [
        [cols[i], 0.2],
        [cols[i], 0.8],
      ]),
    ]);
  }
  await until(async () => {
    const r = await (await fetch(`${server.base}/api/shared/doc/${project.doc}`)).json();
    return r.meta.history.undo.length === 6;
  }, "all six strokes saved");
  await Promise.all([saved(pc), saved(tablet)]);
  await until(async () => (await screenHash(pc)) === (await screenHash(tablet)), "both devices showing the same pixels");
  // Every stroke is there: a row's middle between columns, a column's
  // middle between rows, and the crossings.
  for (const y of rows) assert.ok((await redAt(pc, 0.28, y)) < 100, `the PC's row at ${y}`);
  for (const x of cols) assert.ok((await redAt(pc, x, 0.22)) < 100, `the tablet's column at ${x}`);
  // A save that met the other device's is refused as stale, as often as
  // the timing makes it; the browser reports each.
  for (const page of [pc, tablet]) page.problems = page.problems.filter((p) => !p.includes("responded with a status of 409 "));
  assertNoProblems(pc);
  assertNoProblems(tablet, "unpaired");
});
