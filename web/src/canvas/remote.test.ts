import assert from "node:assert/strict";
import { test } from "node:test";
import { newLayer, newMeta } from "./format";
import { inViewFirst, slotChanges, tileRect } from "./remote";

test("a record is shown by changing only the tiles that differ", () => {
  const shown = new Map([
    ["0,0", { key: "d:a" }],
    ["1,0", { key: "d:b" }],
    ["2,0", { key: "" }],
    ["3,0", { key: "d:gone" }],
  ]);
  const decoded = new Map([
    ["d:a", "A"],
    ["d:c", "C"],
    ["d:n", "N"],
  ]);
  const { drop, show } = slotChanges(
    [
      ["0,0", "d:a"],
      ["1,0", "d:c"],
      ["2,0", "d:n"],
      ["4,0", "d:n"],
      ["5,0", "d:missing"],
    ],
    shown,
    (k) => decoded.get(k),
  );
  assert.deepEqual(drop, ["3,0"], "an unnamed tile stays, a place no slot holds goes");
  assert.deepEqual(show, [
    { wh: "1,0", key: "d:c", tile: "C" },
    { wh: "4,0", key: "d:n", tile: "N" },
  ]);
});

test("a tile's rectangle in document pixels", () => {
  assert.deepEqual(tileRect("2,1"), { x0: 512, y0: 256, x1: 768, y1: 512 });
});

test("the tiles in view are asked for first, each key once", () => {
  const meta = newMeta(1024, 1024, "one");
  const [a, b] = [newLayer("a", "A"), newLayer("b", "B")];
  a.tiles = [
    ["3,3", "d:far"],
    ["0,0", "d:near"],
    ["1,0", "d:both"],
  ];
  b.tiles = [
    ["3,0", "d:both"],
    ["2,2", "d:far2"],
  ];
  meta.layers = [a, b];
  meta.mask.tiles = [["0,1", "d:mask"]];
  const view = { x0: 0, y0: 0, x1: 600, y1: 300 };
  assert.deepEqual(inViewFirst(meta, view), ["d:near", "d:both", "d:mask", "d:far", "d:far2"]);
  assert.deepEqual(inViewFirst(meta, null).length, 5, "with no screen, all in the record's order");
});
