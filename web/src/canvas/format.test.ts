import assert from "node:assert/strict";
import { test } from "node:test";
import { addStepKeys, keysOf, leaves, newLayer, newMeta, readMeta, type Step } from "./format";

const tiles = (id: string, before: [string, string][], after: [string, string][]): Step => ({ t: "tiles", id, layer: "a", before, after });

test("a step's parts are walked depth first, and its tile keys are those of its slots", () => {
  const step: Step = {
    t: "group",
    id: "g",
    steps: [tiles("1", [["0,0", ""]], [["0,0", "d:a"]]), { t: "group", id: "g2", steps: [tiles("2", [["0,0", "d:a"]], [["0,0", "d:b"]])] }],
  };
  assert.deepEqual(
    [...leaves(step)].map((s) => s.id),
    ["1", "2"],
  );
  const keys = new Set<string>();
  addStepKeys(step, keys);
  assert.deepEqual([...keys].sort(), ["d:a", "d:b"], "the empty key names no tile");
  const meta = newMeta(256, 256, "L");
  meta.layers = [newLayer("a", "A")];
  meta.history.redo.push(step);
  meta.history.layers.push({ ...newLayer("x", "X"), tiles: [["1,1", "d:x"]] });
  assert.deepEqual([...keysOf(meta)].sort(), ["d:a", "d:b", "d:x"]);
});

test("a record's slots are read leniently: a layer's without the empty key, a step's with it", () => {
  const m = readMeta(
    {
      layers: [{ id: "a", tiles: [["0,0", "d:a"], ["1,0", ""], ["2,0"], "x", ["3,0", 5]] }],
      history: {
        undo: [
          {
            t: "tiles",
            id: "s",
            layer: "a",
            before: [
              ["1,0", ""],
              [1, "d:b"],
            ],
            after: [["1,0", "d:c"]],
          },
        ],
      },
    },
    { w: 512, h: 512 },
    "L",
  );
  assert.deepEqual(m.layers[0]?.tiles, [["0,0", "d:a"]]);
  const step = m.history.undo[0];
  assert.ok(step?.t === "tiles");
  assert.deepEqual(step.before, [["1,0", ""]]);
  assert.deepEqual(step.after, [["1,0", "d:c"]]);
});
