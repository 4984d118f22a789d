import assert from "node:assert/strict";
import { test } from "node:test";
import { tilesStep } from "./commitTiles";
import { newLayer, propsOf, type Step } from "./format";

const enc = (wh: string, key: string, gz: Uint8Array | null = new Uint8Array([1])) => ({ wh, e: { key, gz } });

test("only the slots whose key changed enter the step, with what was there before", () => {
  const current: [string, string][] = [
    ["0,0", "d:t1"],
    ["1,0", "d:t2"],
    ["3,0", "d:t4"],
  ];
  const { step, made } = tilesStep("a", current, [enc("0,0", "d:t1", null), enc("1,0", "d:t3"), enc("2,0", "", null), enc("3,0", "", null)]);
  assert.ok(step?.t === "tiles");
  assert.deepEqual(step.before, [
    ["1,0", "d:t2"],
    ["3,0", "d:t4"],
  ]);
  assert.deepEqual(step.after, [
    ["1,0", "d:t3"],
    ["3,0", ""],
  ]);
  assert.deepEqual([...made.keys()], ["d:t3"]);
});

test("no change is no step; a change with others is one group", () => {
  assert.equal(tilesStep("a", [["0,0", "d:t1"]], [enc("0,0", "d:t1")]).step, null);
  const add: Step = { t: "layer-add", id: "x", layer: "p", index: 1, props: propsOf(newLayer("p", "P")) };
  assert.deepEqual(tilesStep("p", [], [], [add]).step, add, "a lone extra step stays itself");
  const both = tilesStep("p", [], [enc("0,0", "d:t9")], [add]).step;
  assert.ok(both?.t === "group");
  assert.deepEqual(
    both.steps.map((s) => s.t),
    ["layer-add", "tiles"],
  );
});
