import assert from "node:assert/strict";
import { test } from "node:test";
import { HISTORY_KEEP, MASK, keysOf, newLayer, newMeta, propsOf, readMeta, type Meta, type Step } from "./format";
import { apply, commit, invert, redo, undo } from "./history";

function meta(): Meta {
  const m = newMeta(1024, 768, "Layer 1");
  m.layers = [newLayer("a", "A"), newLayer("b", "B")];
  return m;
}

const tiles = (layer: string, before: [string, string][], after: [string, string][], id = "s1"): Step => ({ t: "tiles", id, layer, before, after });

test("each kind of step applied and then its inverse gives the meta back", () => {
  const steps: Step[] = [
    tiles("a", [["0,0", ""]], [["0,0", "canvas:k1"]]),
    tiles(MASK, [["1,1", ""]], [["1,1", "canvas:m1"]]),
    { t: "layer-add", id: "s2", layer: "c", index: 1, props: propsOf(newLayer("c", "C")) },
    { t: "layer-del", id: "s3", layer: "b", index: 1, props: propsOf(newLayer("b", "B")) },
    { t: "layer-set", id: "s4", layer: "a", before: { name: "A", opacity: 1 }, after: { name: "Sky", opacity: 0.5 } },
    { t: "layer-move", id: "s5", layer: "a", from: 0, to: 1 },
    {
      t: "group",
      id: "s6",
      steps: [{ t: "layer-add", id: "s7", layer: "p", index: 2, props: propsOf(newLayer("p", "Picture")) }, tiles("p", [["0,0", ""]], [["0,0", "canvas:p"]])],
    },
  ];
  for (const step of steps) {
    const m = meta();
    const start = structuredClone(m);
    assert.equal(apply(m, step), true, step.t);
    assert.notDeepEqual([m.layers, m.mask], [start.layers, start.mask], step.t);
    apply(m, invert(step));
    assert.deepEqual(m.layers, start.layers, step.t);
    assert.deepEqual(m.mask, start.mask, step.t);
  }
});

test("a deleted layer keeps its tiles in the history and comes back with them", () => {
  const m = meta();
  commit(m, tiles("b", [["0,0", ""]], [["0,0", "canvas:k1"]]));
  commit(m, { t: "layer-del", id: "d", layer: "b", index: 1, props: propsOf(m.layers[1] ?? newLayer("b", "B")) });
  assert.deepEqual(
    m.layers.map((l) => l.id),
    ["a"],
  );
  assert.deepEqual(
    m.history.layers.map((l) => l.tiles),
    [[["0,0", "canvas:k1"]]],
  );
  assert.ok(keysOf(m).has("canvas:k1"), "the server keeps the deleted layer's tiles");
  undo(m);
  assert.deepEqual(
    m.layers.map((l) => [l.id, l.tiles]),
    [
      ["a", []],
      ["b", [["0,0", "canvas:k1"]]],
    ],
  );
  assert.deepEqual(m.history.layers, []);
});

test("undo and redo move steps between the lists; a new step clears redo", () => {
  const m = meta();
  commit(m, tiles("a", [["0,0", ""]], [["0,0", "canvas:k1"]], "one"));
  commit(m, tiles("a", [["0,0", "canvas:k1"]], [["0,0", "canvas:k2"]], "two"));
  assert.deepEqual(m.layers[0]?.tiles, [["0,0", "canvas:k2"]]);
  assert.equal(undo(m)?.id, "two");
  assert.deepEqual(m.layers[0].tiles, [["0,0", "canvas:k1"]]);
  assert.equal(undo(m)?.id, "one");
  assert.deepEqual(m.layers[0].tiles, []);
  assert.equal(undo(m), null);
  assert.equal(redo(m)?.id, "one");
  assert.deepEqual(
    m.history.redo.map((s) => s.id),
    ["two"],
  );
  commit(m, tiles("a", [["1,0", ""]], [["1,0", "canvas:k3"]], "three"));
  assert.deepEqual(m.history.redo, []);
  assert.deepEqual(
    m.history.undo.map((s) => s.id),
    ["one", "three"],
  );
});

test("the history keeps the last steps only, and the layers they can bring back", () => {
  const m = meta();
  commit(m, { t: "layer-del", id: "d", layer: "b", index: 1, props: propsOf(newLayer("b", "B")) });
  for (let i = 0; i < HISTORY_KEEP + 5; i++) commit(m, tiles("a", [["0,0", ""]], [["0,0", `canvas:k${i}`]], `s${i}`));
  assert.equal(m.history.undo.length, HISTORY_KEEP);
  assert.equal(m.history.undo[0]?.id, "s5");
  assert.deepEqual(m.history.layers, [], "no kept step brings layer b back");
});

test("a step on a layer that is gone does not apply", () => {
  const m = meta();
  assert.equal(apply(m, tiles("zz", [], [["0,0", "canvas:k"]])), false);
  assert.equal(apply(m, { t: "layer-add", id: "x", layer: "a", index: 0, props: propsOf(newLayer("a", "A")) }), false);
  const one = newMeta(10, 10, "only");
  assert.equal(
    apply(one, { t: "layer-del", id: "x", layer: one.layers[0]?.id ?? "", index: 0, props: propsOf(newLayer("q", "q")) }),
    false,
    "the last layer stays",
  );
});

test("reading a record keeps what the page does not know, scene3d among it", () => {
  const stored = {
    frame: { w: 640, h: 480, dpi: 72 },
    scene3d: { model3d: "m.glb" },
    layers: [{ id: "a", name: "A", tiles: [["0,0", "canvas:k"], ["1,0", ""], "junk"], fill: null, locked: true, custom: [1] }],
    mask: { id: "mask", tiles: [] },
    history: {
      undo: [{ t: "tiles", id: "s", layer: "a", before: [["0,0", ""]], after: [["0,0", "canvas:k"]], note: "x" }, { t: "stroke" }],
      redo: [],
      extra: 1,
    },
  };
  const m = readMeta(stored, { w: 1, h: 1 }, "L");
  assert.deepEqual(m.frame, { w: 640, h: 480, dpi: 72 });
  assert.deepEqual(m.scene3d, { model3d: "m.glb" });
  assert.deepEqual(m.layers[0]?.tiles, [["0,0", "canvas:k"]]);
  assert.equal(m.layers[0].locked, true);
  assert.deepEqual(m.layers[0].custom, [1]);
  assert.equal(m.layers[0].visible, true);
  assert.equal(m.history.undo.length, 1);
  assert.equal((m.history.undo[0] as { note?: unknown } | undefined)?.note, "x");
  assert.equal(m.history.extra, 1);
  const round = readMeta(JSON.parse(JSON.stringify(m)), { w: 1, h: 1 }, "L");
  assert.deepEqual(round, m);
});
