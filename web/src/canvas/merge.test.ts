import assert from "node:assert/strict";
import { test } from "node:test";
import { newLayer, newMeta, propsOf, type Meta, type Step } from "./format";
import { commit, undo } from "./history";
import { replay, type Action, type TileMerge } from "./merge";

function server(): Meta {
  const m = newMeta(1024, 1024, "L");
  m.layers = [newLayer("a", "A")];
  return m;
}

// A merge that names its inputs, so the tests can see which were merged.
const merged: TileMerge = async (base, ours, theirs) => `m(${base || "-"},${ours || "-"},${theirs || "-"})`;

const stroke = (id: string, before: [string, string][], after: [string, string][], layer = "a"): Step => ({ t: "tiles", id, layer, before, after });

test("a stroke replays onto slots the other device left alone as it was", async () => {
  const s = server();
  commit(s, stroke("theirs", [["5,5", ""]], [["5,5", "canvas:t"]]));
  const mine: Action[] = [{ kind: "do", step: stroke("mine", [["0,0", ""]], [["0,0", "canvas:o"]]) }];
  const r = await replay(s, mine, merged);
  assert.deepEqual(r.meta.layers[0]?.tiles, [
    ["5,5", "canvas:t"],
    ["0,0", "canvas:o"],
  ]);
  assert.deepEqual(
    r.meta.history.undo.map((x) => x.id),
    ["theirs", "mine"],
  );
  assert.deepEqual(r.actions, mine);
  assert.deepEqual(s.layers[0]?.tiles, [["5,5", "canvas:t"]], "the server's meta is not changed");
});

test("a stroke onto a tile the other device changed merges the tile, and undo goes back to theirs", async () => {
  const s = server();
  commit(s, stroke("theirs", [["0,0", ""]], [["0,0", "canvas:t"]]));
  const r = await replay(s, [{ kind: "do", step: stroke("mine", [["0,0", ""]], [["0,0", "canvas:o"]]) }], merged);
  assert.deepEqual(r.meta.layers[0]?.tiles, [["0,0", "m(-,canvas:o,canvas:t)"]]);
  const step = r.actions[0];
  assert.ok(step?.kind === "do" && step.step.t === "tiles");
  assert.deepEqual(step.step.before, [["0,0", "canvas:t"]]);
  undo(r.meta);
  assert.deepEqual(r.meta.layers[0].tiles, [["0,0", "canvas:t"]]);
});

test("an action the server holds already is not replayed twice", async () => {
  const s = server();
  const mine = stroke("mine", [["0,0", ""]], [["0,0", "canvas:o"]]);
  commit(s, mine);
  const r = await replay(s, [{ kind: "do", step: mine }], merged);
  assert.equal(r.meta.history.undo.length, 1);
  assert.deepEqual(r.actions, []);
});

test("undo and redo replay by step id, also of the other device's step", async () => {
  const s = server();
  commit(s, stroke("theirs", [["0,0", ""]], [["0,0", "canvas:t"]]));
  const r = await replay(
    s,
    [
      { kind: "undo", id: "theirs" },
      { kind: "undo", id: "absent" },
    ],
    merged,
  );
  assert.deepEqual(r.meta.layers[0]?.tiles, []);
  assert.deepEqual(
    r.meta.history.redo.map((x) => x.id),
    ["theirs"],
  );
  assert.deepEqual(r.actions, [{ kind: "undo", id: "theirs" }]);
  const again = await replay(r.meta, [{ kind: "redo", id: "theirs" }], merged);
  assert.deepEqual(again.meta.layers[0]?.tiles, [["0,0", "canvas:t"]]);
});

test("steps on a layer the other device deleted fall away; a new layer and its group stay whole", async () => {
  const s = server();
  s.layers.push(newLayer("b", "B"));
  commit(s, { t: "layer-del", id: "del", layer: "b", index: 1, props: propsOf(newLayer("b", "B")) });
  const group: Step = {
    t: "group",
    id: "pic",
    steps: [
      { t: "layer-add", id: "add", layer: "p", index: 1, props: propsOf(newLayer("p", "Picture")) },
      stroke("fill", [["0,0", ""]], [["0,0", "canvas:p"]], "p"),
    ],
  };
  const r = await replay(
    s,
    [
      { kind: "do", step: stroke("onb", [["0,0", ""]], [["0,0", "canvas:x"]], "b") },
      { kind: "do", step: group },
    ],
    merged,
  );
  assert.deepEqual(
    r.actions.map((a) => (a.kind === "do" ? a.step.id : a.id)),
    ["pic"],
  );
  assert.deepEqual(
    r.meta.layers.map((l) => [l.id, l.tiles]),
    [
      ["a", []],
      ["p", [["0,0", "canvas:p"]]],
    ],
  );
});
