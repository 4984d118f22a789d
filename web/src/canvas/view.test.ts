import assert from "node:assert/strict";
import { test } from "node:test";
import { union } from "./render";
import { fitted, zoomed } from "./view";

test("redraw rectangles gather into the one that holds them all", () => {
  const a = { x0: 10, y0: 10, x1: 20, y1: 20 };
  assert.deepEqual(union(null, a), a);
  assert.deepEqual(union(a, { x0: 0, y0: 15, x1: 12, y1: 40 }), { x0: 0, y0: 10, x1: 20, y1: 40 });
});

test("a frame is fitted whole and centred, with a margin", () => {
  assert.deepEqual(fitted({ width: 1032, height: 532 }, 2000, 1000), { scale: 0.5, x: 16, y: 16 });
  assert.deepEqual(fitted({ width: 10, height: 10 }, 100, 100), { scale: 1, x: -45, y: -45 }, "a box too small keeps 100 %");
});

test("a zoom keeps the point under the pointer in place, within its bounds", () => {
  const v = { scale: 1, x: 100, y: 50 };
  const z = zoomed(v, 300, 250, 2);
  assert.equal(z.scale, 2);
  // The document point under (300, 250) is the same before and after.
  assert.deepEqual([(300 - v.x) / v.scale, (250 - v.y) / v.scale], [(300 - z.x) / z.scale, (250 - z.y) / z.scale]);
  assert.equal(zoomed(v, 0, 0, 1000).scale, 32);
  assert.equal(zoomed(v, 0, 0, 0.0001).scale, 0.02);
});
