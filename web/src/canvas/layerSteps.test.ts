import assert from "node:assert/strict";
import { test } from "node:test";
import { newLayer, newMeta, type Layer, type Meta } from "./format";
import { commit, undo } from "./history";
import { duplicateStep, mergePlan, mergeSteps } from "./layerSteps";

function meta(layers: Layer[]): Meta {
  const m = newMeta(512, 256, "L");
  m.layers = layers;
  return m;
}

const tiled = (id: string, slots: [string, string][], props: Partial<Layer> = {}): Layer => ({ ...newLayer(id, id.toUpperCase()), ...props, tiles: slots });

test("a duplicate stands right above its layer with the same tiles, unlocked", () => {
  const m = meta([tiled("a", [["0,0", "d:a"]], { locked: true }), tiled("b", [])]);
  const step = duplicateStep(m, "a", "c", "A copy");
  assert.ok(step && commit(m, step));
  assert.deepEqual(
    m.layers.map((l) => [l.id, l.name, l.locked, l.tiles]),
    [
      ["a", "A", true, [["0,0", "d:a"]]],
      ["c", "A copy", false, [["0,0", "d:a"]]],
      ["b", "B", false, []],
    ],
  );
  assert.equal(duplicateStep(m, "gone", "x", "X"), null);
});

test("a merge takes the tiles of both layers, or the whole frame under a fill, and never a locked or hidden layer", () => {
  const m = meta([tiled("a", [["0,0", "d:a"]]), tiled("b", [["1,0", "d:b"]])]);
  assert.deepEqual(mergePlan(m, "b")?.wheres.sort(), ["0,0", "1,0"]);
  assert.equal(mergePlan(m, "a"), null, "nothing below the bottom layer");
  if (m.layers[0]) m.layers[0].fill = "#ffffff";
  assert.deepEqual(mergePlan(m, "b")?.wheres.length, 2, "a 512 × 256 frame is two tiles");
  assert.equal(mergePlan(m, "b")?.bakeFill, true);
  if (m.layers[1]) m.layers[1].visible = false;
  assert.equal(mergePlan(m, "b"), null);
});

test("a merge drops the lower fill it painted in and deletes the upper layer, the undo bringing both back", () => {
  const m = meta([tiled("a", [], { fill: "#ff0000" }), tiled("b", [["0,0", "d:b"]])]);
  const plan = mergePlan(m, "b");
  assert.ok(plan);
  const steps = mergeSteps(m, plan);
  assert.ok(steps);
  assert.deepEqual(
    steps.map((s) => s.t),
    ["layer-set", "layer-del"],
  );
  const before = structuredClone(m.layers);
  assert.ok(commit(m, { t: "group", id: "g", steps }));
  assert.deepEqual(
    m.layers.map((l) => [l.id, l.fill]),
    [["a", null]],
  );
  assert.equal(mergeSteps(m, plan), null, "the upper layer is gone");
  assert.ok(undo(m));
  assert.deepEqual(m.layers, before);
});
