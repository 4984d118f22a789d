import assert from "node:assert/strict";
import { test } from "node:test";
import { dabOf, dabsAlong, type Dab } from "./brush";
import { TILE } from "./format";
import { blankCover, falloff, layDab } from "./strokeBuffer";

const alphaAt = (px: Uint8ClampedArray, x: number, y: number) => px[(y * TILE + x) * 4 + 3];

// The dabs of a stroke along `points` (document pixels, pressure 1).
function strokeDabs(points: [number, number][], settings: Parameters<typeof dabOf>[3]): Dab[] {
  let last: Dab | null = null;
  let carry = 0;
  const out: Dab[] = [];
  for (const [x, y] of points) {
    const dab = dabOf(x, y, 1, settings);
    const step = dabsAlong(last, dab, carry);
    out.push(...step.dabs);
    last = dab;
    carry = step.carry;
  }
  return out;
}

test("a stroke covers exactly its opacity where its dabs overlap, for every opacity and hardness", () => {
  const cases: [opacity: number, hardness: number][] = [
    [0.5, 1],
    [0.5, 0.7],
    [0.25, 0.3],
    [1, 1],
    [0.1, 0.9],
  ];
  for (const [opacity, hardness] of cases) {
    const px = blankCover("#ff0000");
    // A line crossing itself: dabs every 2.4 px, and a second pass over it.
    const dabs = strokeDabs(
      [
        [20, 100],
        [230, 100],
        [20, 100],
      ],
      { size: 24, hardness, opacity, color: "#ff0000" },
    );
    assert.ok(dabs.length > 100);
    for (const d of dabs) layDab(px, 0, 0, d, hardness);
    const want = Math.round(opacity * 255);
    for (const x of [30, 100, 200]) assert.equal(alphaAt(px, x, 100), want, `opacity ${opacity}, hardness ${hardness}, at x ${x}`);
    let most = 0;
    for (let i = 3; i < px.length; i += 4) most = Math.max(most, px[i] ?? 0);
    assert.equal(most, want, "no pixel builds up over the stroke's opacity");
    // Its colour is kept in every pixel, whatever the alpha.
    assert.deepEqual([px[0], px[1], px[2]], [255, 0, 0]);
  }
});

test("a dab laid on a tile lands in that tile's own pixels, and one that misses it changes nothing", () => {
  const px = blankCover("#000000");
  const dab = { x: 256 + 10, y: 512 + 10, d: 8, alpha: 1 };
  assert.equal(layDab(px, 0, 0, dab, 1), null);
  const area = layDab(px, 256, 512, dab, 1);
  assert.ok(area && area.x0 <= 10 && area.x1 > 10 && area.y0 <= 10 && area.y1 > 10);
  assert.equal(alphaAt(px, 10, 10), 255);
  assert.equal(alphaAt(px, 30, 30), 0);
});

test("a dab is full within its hardness and falls to nothing at its edge", () => {
  assert.equal(falloff(0, 10, 0.5), 1);
  assert.equal(falloff(5, 10, 0.5), 1);
  assert.equal(falloff(7.5, 10, 0.5), 0.5);
  assert.equal(falloff(11, 10, 0.5), 0);
  assert.equal(falloff(10, 10, 1), 0.5);
  assert.equal(falloff(3, 0, 1), 0);
});
