import assert from "node:assert/strict";
import { test } from "node:test";
import { barycentric, pick, projectStroke, texelDab, type ScreenMesh } from "./uvProject";

// A 100 × 100 pixel square on screen at depth 1, two triangles, mapped to
// the texture's left half; a second square at depth 0.5 covers its right
// half and maps to the texture's right half.
const square = (x0: number, z: number, u0: number): number[][] => [
  [x0, 0, z, u0, 0],
  [x0 + 100, 0, z, u0 + 0.5, 0],
  [x0 + 100, 100, z, u0 + 0.5, 1],
  [x0, 100, z, u0, 1],
];
const verts = [...square(0, 1, 0), ...square(50, 0.5, 0.5)];
const mesh: ScreenMesh = {
  screen: verts.flatMap((v) => v.slice(0, 3)),
  uv: verts.flatMap((v) => v.slice(3)),
  index: [0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7],
};

test("barycentric weights sum to one inside and are refused outside or on a flat triangle", () => {
  const w = barycentric([25, 25], [0, 0], [100, 0], [0, 100]);
  assert.ok(w);
  assert.ok(Math.abs(w[0] + w[1] + w[2] - 1) < 1e-12);
  assert.deepEqual(
    w.map((x) => Math.round(x * 100) / 100),
    [0.5, 0.25, 0.25],
  );
  assert.equal(barycentric([80, 80], [0, 0], [100, 0], [0, 100]), null);
  assert.equal(barycentric([1, 1], [0, 0], [1, 1], [2, 2]), null);
});

test("the nearest triangle under the point is picked", () => {
  assert.ok([0, 1].includes(pick(mesh, [25, 50])?.triangle ?? -1));
  const front = pick(mesh, [75, 50]);
  assert.ok(front && front.triangle >= 2);
  assert.equal(front.depth, 0.5);
  assert.equal(pick(mesh, [200, 50]), null);
});

test("a dab lands on the texel its UV names, sized by the triangle's texture to screen ratio", () => {
  const cases: [[number, number], number, number, number][] = [
    // point, expected x, y on a 512 × 256 texture, radius for a 10 px dab
    [[25, 50], 64, 128, Math.sqrt((256 * 256) / (100 * 100)) * 10],
    [[75, 50], 256 + 64, 128, Math.sqrt((256 * 256) / (100 * 100)) * 10],
  ];
  for (const [p, x, y, r] of cases) {
    const hit = pick(mesh, p);
    assert.ok(hit);
    const d = texelDab(mesh, hit, 10, 512, 256);
    assert.ok(Math.abs(d.x - x) < 1e-6, `${d.x} ≠ ${x}`);
    assert.ok(Math.abs(d.y - y) < 1e-6, `${d.y} ≠ ${y}`);
    assert.ok(Math.abs(d.radius - r) < 1e-6, `${d.radius} ≠ ${r}`);
  }
});

test("UVs outside the unit square repeat into the texture", () => {
  const wrapped: ScreenMesh = { screen: [0, 0, 0, 10, 0, 0, 0, 10, 0], uv: [1.25, -0.5, 1.25, -0.5, 1.25, -0.5], index: null };
  const hit = pick(wrapped, [2, 2]);
  assert.ok(hit);
  const d = texelDab(wrapped, hit, 4, 100, 100);
  assert.ok(Math.abs(d.x - 25) < 1e-6 && Math.abs(d.y - 50) < 1e-6);
  assert.equal(d.radius, 0);
});

test("a stroke keeps the dabs on the model and drops those off it", () => {
  const dabs = projectStroke(
    mesh,
    [
      [10, 10],
      [300, 10],
      [140, 90],
    ],
    5,
    100,
    100,
  );
  assert.equal(dabs.length, 2);
});
