import assert from "node:assert/strict";
import { test } from "node:test";
import { TILE } from "./format";
import { hash128 } from "./hash";
import { cut, isBlank, merge3, tileKey, tilesTouched } from "./tiles";

function picture(w: number, h: number, paint: (x: number, y: number) => number): Uint8ClampedArray {
  const px = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const v = paint(x, y);
      px.set([v, v, v, v === 0 ? 0 : 255], (y * w + x) * 4);
    }
  return px;
}

test("a picture is cut into the frame's tiles, and only tiles with pixels come back", () => {
  // 300 × 10 at (200, 250) on 1024 × 1024: rows 250..259 cross the tile border at 256.
  const px = picture(300, 10, () => 9);
  const tiles = cut(px, 300, 10, 200, 250, 1024, 1024);
  assert.deepEqual([...tiles.keys()].sort(), ["0,0", "0,1", "1,0", "1,1"]);
  const t00 = tiles.get("0,0");
  assert.ok(t00);
  // Pixel (200, 250) of the frame is (200, 250) of tile 0,0; (199, 250) is empty.
  assert.equal(t00[(250 * TILE + 200) * 4 + 3], 255);
  assert.equal(t00[(250 * TILE + 199) * 4 + 3], 0);
  const t11 = tiles.get("1,1");
  assert.ok(t11);
  // Frame (499, 259) is tile 1,1's (243, 3).
  assert.equal(t11[(3 * TILE + 243) * 4 + 3], 255);
  assert.equal(t11[(3 * TILE + 244) * 4 + 3], 0);
});

test("transparent parts and parts outside the frame give no tiles", () => {
  const px = picture(600, 600, (x) => (x < 256 ? 0 : 5));
  const tiles = cut(px, 600, 600, -100, 0, 512, 512);
  // Columns -100..155 are transparent: tile 0 holds frame x 156..255 painted.
  assert.deepEqual([...tiles.keys()].sort(), ["0,0", "0,1", "1,0", "1,1"]);
  const blank = cut(
    picture(100, 100, () => 0),
    100,
    100,
    0,
    0,
    512,
    512,
  );
  assert.equal(blank.size, 0);
  assert.equal(
    cut(
      picture(10, 10, () => 1),
      10,
      10,
      600,
      600,
      512,
      512,
    ).size,
    0,
  );
});

test("tiles touched by a rectangle stay inside the frame", () => {
  assert.deepEqual(tilesTouched(-10, -10, 10, 10, 1000, 600), { cx0: 0, cy0: 0, cx1: 1, cy1: 1 });
  assert.deepEqual(tilesTouched(250, 250, 260, 260, 1000, 600), { cx0: 0, cy0: 0, cx1: 2, cy1: 2 });
  assert.deepEqual(tilesTouched(900, 500, 5000, 5000, 1000, 600), { cx0: 3, cy0: 1, cx1: 4, cy1: 3 });
});

test("a key names the content: same pixels, same key; one pixel more, another", () => {
  const a = picture(TILE, TILE, (x, y) => (x * y) % 7);
  const b = a.slice();
  assert.equal(tileKey("canvas~ab12", a), tileKey("canvas~ab12", b));
  b[4000] = (b[4000] ?? 0) ^ 1;
  assert.notEqual(tileKey("canvas", a), tileKey("canvas", b));
  assert.match(tileKey("canvas~ab12", a), /^canvas~ab12:t[0-9a-f]{32}$/);
  assert.equal(hash128(new Uint8Array(0)).length, 32);
  assert.notEqual(hash128(new Uint8Array([1, 2, 3])), hash128(new Uint8Array([1, 2, 4])));
});

test("the tile key fits the server's pattern for every document name", () => {
  const pattern = /^(canvas(~[a-z0-9]{1,16})?|uv(~[a-z0-9]{1,16}){0,2}):[A-Za-z0-9_.-]{1,80}$/;
  for (const doc of ["canvas", "canvas~0123456789", "canvas~main"])
    assert.match(
      tileKey(
        doc,
        picture(4, 4, () => 1),
      ),
      pattern,
    );
});

test("blank means no alpha anywhere", () => {
  assert.equal(isBlank(new Uint8Array(16)), true);
  assert.equal(isBlank(new Uint8Array([9, 9, 9, 0, 0, 0, 0, 1])), false);
});

test("the three-way merge keeps our changed pixels over theirs and theirs elsewhere", () => {
  const n = TILE * TILE * 4;
  const base = new Uint8Array(n);
  const ours = new Uint8Array(n);
  const theirs = new Uint8Array(n);
  ours.set([255, 0, 0, 255], 0); // we painted pixel 0
  theirs.set([0, 0, 255, 255], 4); // they painted pixel 1
  theirs.set([0, 255, 0, 255], 0); // and pixel 0 too: ours wins there
  const m = merge3(base, ours, theirs);
  assert.deepEqual([...m.subarray(0, 8)], [255, 0, 0, 255, 0, 0, 255, 255]);
  // A blank base and a blank theirs: only ours.
  const alone = merge3(null, ours, null);
  assert.deepEqual([...alone.subarray(0, 8)], [255, 0, 0, 255, 0, 0, 0, 0]);
  // We erased pixel 0 of a base they left alone: erased.
  const erased = merge3(ours, base, ours);
  assert.deepEqual([...erased.subarray(0, 4)], [0, 0, 0, 0]);
});
