import assert from "node:assert/strict";
import { test } from "node:test";
import { lineDrawing } from "./lines";

// A w × h RGBA picture of `ground` with a square [x0, x1) × [y0, y1) of `inside`.
function square(w: number, h: number, ground: number[], inside: number[], [x0, y0, x1, y1]: [number, number, number, number]): number[] {
  const out: number[] = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out.push(...(x >= x0 && x < x1 && y >= y0 && y < y1 ? inside : ground), 255);
  return out;
}
const white = (p: Uint8ClampedArray, w: number, x: number, y: number) => p[(y * w + x) * 4] === 255;

test("a jump in the normals or in the depth draws a line along it, and nothing inside or outside", () => {
  const flat = square(8, 8, [128, 128, 255], [128, 128, 255], [0, 0, 0, 0]);
  const black = square(8, 8, [0, 0, 0], [0, 0, 0], [0, 0, 0, 0]);
  const cases: [string, number[], number[]][] = [
    ["normals", square(8, 8, [128, 128, 255], [220, 128, 180], [2, 2, 6, 6]), black],
    ["depth", flat, square(8, 8, [0, 0, 0], [200, 200, 200], [2, 2, 6, 6])],
  ];
  for (const [name, normal, depth] of cases) {
    const p = lineDrawing(normal, depth, 8, 8);
    assert.ok(white(p, 8, 1, 3) && white(p, 8, 5, 3), `${name}: the left and right edges`);
    assert.ok(white(p, 8, 3, 1) && white(p, 8, 3, 5), `${name}: the top and bottom edges`);
    assert.ok(!white(p, 8, 3, 3) && !white(p, 8, 0, 0) && !white(p, 8, 7, 7), `${name}: nothing inside or outside`);
    assert.ok(
      p.every((v, i) => i % 4 !== 3 || v === 255),
      `${name}: opaque`,
    );
  }
});

test("small changes draw no line", () => {
  const normal = square(4, 4, [128, 128, 255], [140, 130, 250], [1, 1, 3, 3]);
  const depth = square(4, 4, [100, 100, 100], [105, 105, 105], [1, 1, 3, 3]);
  assert.ok(lineDrawing(normal, depth, 4, 4).every((v, i) => i % 4 === 3 || v === 0));
});
