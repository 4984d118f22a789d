import assert from "node:assert/strict";
import { test } from "node:test";
import { newLayer, newMeta, type Meta } from "./format";
import { commit } from "./history";
import { addStep, clearStep, insertIndex, placement, setStep } from "./layerCommands";

function meta(): Meta {
  const m = newMeta(1024, 1024, "one");
  m.layers = [newLayer("a", "A"), newLayer("b", "B", { opacity: 0.5 })];
  return m;
}

test("a new layer goes just above the active one, or on top when none is active", () => {
  const m = meta();
  assert.equal(insertIndex(m, "a"), 1);
  assert.equal(insertIndex(m, "b"), 2);
  assert.equal(insertIndex(m, "gone"), 1, "above the bottom when the active one is gone");
  assert.ok(commit(m, addStep(m, "a", "c", "C")));
  assert.deepEqual(
    m.layers.map((l) => l.id),
    ["a", "c", "b"],
  );
});

test("a change that sets what is there already is no step, and clearing an empty layer neither", () => {
  const m = meta();
  const b = m.layers[1] ?? newLayer("b", "B");
  assert.equal(setStep(b, { opacity: 0.5 }), null);
  const step = setStep(b, { opacity: 1, name: "B" });
  assert.ok(step?.t === "layer-set");
  assert.deepEqual(step.before, { opacity: 0.5, name: "B" });
  assert.equal(clearStep(b), null);
  b.tiles = [["0,0", "d:t1"]];
  const clear = clearStep(b);
  assert.ok(clear?.t === "tiles");
  assert.deepEqual(clear.after, [["0,0", ""]]);
});

test("a placed picture is fitted into the frame, never enlarged, and centred", () => {
  const cases: [w: number, h: number, pw: number, ph: number, want: ReturnType<typeof placement>][] = [
    [1024, 1024, 512, 256, { w: 512, h: 256, x: 256, y: 384 }],
    [1024, 512, 2048, 2048, { w: 512, h: 512, x: 256, y: 0 }],
    [100, 100, 1, 100000, { w: 1, h: 100, x: 49, y: 0 }],
  ];
  for (const [w, h, pw, ph, want] of cases) assert.deepEqual(placement(w, h, pw, ph), want, `${pw}×${ph} in ${w}×${h}`);
});
