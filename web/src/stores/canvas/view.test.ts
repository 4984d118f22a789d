import assert from "node:assert/strict";
import { test } from "node:test";
import { newLayer, newMeta } from "../../canvas/format";
import { viewOf } from "./view";

test("a document's view: its layers, history, mask and pixels", () => {
  const meta = newMeta(640, 480, "one");
  const first = viewOf(meta);
  assert.equal(first.layers.length, 1);
  assert.deepEqual(first.frame, { w: 640, h: 480 });
  assert.equal(first.canUndo, false);
  assert.equal(first.hasPixels, false);
  assert.equal(first.maskPainted, false);

  meta.layers.push(newLayer("b", "two", { visible: false }));
  meta.layers[1]?.tiles.push(["0,0", "d:t1"]);
  meta.mask.tiles.push(["0,0", "d:t2"]);
  meta.history.redo.push({ t: "layer-move", id: "s", layer: "b", from: 0, to: 1 });
  const second = viewOf(meta);
  assert.deepEqual(
    second.layers.map((l) => [l.name, l.tiles, l.visible]),
    [
      ["one", 0, true],
      ["two", 1, false],
    ],
  );
  assert.equal(second.hasPixels, false, "a hidden layer's pixels are not shown");
  assert.equal(second.maskPainted, true);
  assert.equal(second.canRedo, true);

  if (meta.layers[0]) meta.layers[0].fill = "#ffffff";
  assert.equal(viewOf(meta).hasPixels, true, "a filled layer holds pixels");
});
