import assert from "node:assert/strict";
import { test } from "node:test";
import { applyPatch, diff, emptyScene, newWork, readScene, worksOf, type Scene } from "./sceneRecord";

const body = { morphs: { Belly: 0.5 }, measurements: { height: 180 }, pose: { upperarm_l: [0, 0, 45] } };

test("a stored scene is read leniently: unreadable entries are dropped, never the scene", () => {
  const got = readScene({
    model3d: "Bodies/M.glb",
    bodies: { "Bodies/M.glb": body, bad: 3, half: { pose: { a: [1, 2] } } },
    works: { "Bodies/M.glb": 100, text: "250.5", junk: "x", arr: [] },
    fits: { "Parts/h.glb": { position: [1, 2, 3] } },
    bodyParts: { "Parts/h.glb": { path: "Parts/h.glb", body: "Bodies/M.glb", joint: "hand_l" }, broken: { path: 1 } },
    sheets: { "Bodies/M.glb": { camera: { position: [0, 1, 3], target: [0, 1, 0], fov: 35 }, frame: { w: 1024, h: 768 } }, no: {} },
    clips: "not a map",
    extra: true,
  });
  assert.equal(got.model3d, "Bodies/M.glb");
  assert.deepEqual(Object.keys(got.bodies), ["Bodies/M.glb", "half"]);
  assert.deepEqual(got.bodies.half, { morphs: {}, measurements: {}, pose: {} });
  assert.deepEqual(got.works, { "Bodies/M.glb": 100, text: 250.5 });
  assert.deepEqual(got.fits["Parts/h.glb"], { position: [1, 2, 3], rotation: [0, 0, 0], scale: 1 });
  assert.deepEqual(Object.keys(got.bodyParts), ["Parts/h.glb"]);
  assert.deepEqual(Object.keys(got.sheets), ["Bodies/M.glb"]);
  assert.deepEqual(got.clips, {});
  for (const raw of [null, [], "x", { model3d: 5 }, { model3d: "" }]) assert.deepEqual(readScene(raw), emptyScene());
});

test("a patch holds only what changed, and merging it the server's way gives the new scene", () => {
  const before: Scene = { ...emptyScene(), model3d: "a", bodies: readScene({ bodies: { a: body } }).bodies, works: { a: 1, gone: 2 } };
  const after: Scene = { ...before, bodies: { ...before.bodies, b: { morphs: {}, measurements: {}, pose: {} } }, works: { a: 1 } };
  const patch = diff(before, after);
  assert.deepEqual(patch, { bodies: { b: { morphs: {}, measurements: {}, pose: {} } }, works: { gone: null } });
  assert.deepEqual(applyPatch(before, patch), after);
  assert.equal(diff(after, after), null);
  assert.deepEqual(diff(after, { ...after, model3d: null }), { model3d: null });
  assert.deepEqual(worksOf({ model3d: "x", bodies: { a: null }, works: { w: 1 } }), ["x", "a"]);
});

test("a local change made while a save was on its way stays on top of another device's scene", () => {
  const sent: Scene = { ...emptyScene(), model3d: "a", works: { a: 1 } };
  const local: Scene = { ...sent, fits: { p: { position: [0, 0, 0], rotation: [0, 90, 0], scale: 1 } } };
  const theirs: Scene = { ...sent, bodies: { a: { morphs: { Belly: 1 }, measurements: {}, pose: {} } } };
  const merged = applyPatch(theirs, diff(sent, local));
  assert.deepEqual(merged.fits, local.fits);
  assert.deepEqual(merged.bodies, theirs.bodies);
});

test("a model twice in one scene gets a numbered work key", () => {
  const s: Scene = { ...emptyScene(), model3d: "Bodies/M.glb", bodyParts: { "Parts/h.glb": { path: "Parts/h.glb", body: "Bodies/M.glb", joint: "hand_l" } } };
  assert.equal(newWork(s, "Parts/x.glb"), "Parts/x.glb");
  assert.equal(newWork(s, "Parts/h.glb"), "Parts/h.glb#2");
  s.bodyParts["Parts/h.glb#2"] = { path: "Parts/h.glb", body: "Bodies/M.glb", joint: "hand_l" };
  assert.equal(newWork(s, "Parts/h.glb"), "Parts/h.glb#3");
});
