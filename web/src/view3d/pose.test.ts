import assert from "node:assert/strict";
import { test } from "node:test";
import { Quaternion, Vector3 } from "three";
import { readMeta } from "./modelMeta";
import { limited, localRotation, mirrored, poseOf } from "./pose";

const meta = readMeta({
  skeleton: {
    joints: [
      { id: "forearm_l", mirror: "forearm_r", limits: { x: [0, 0], y: [-150, 0], z: [0, 0] }, anchor: { offset: [0.1, "x", 0] } },
      { id: "forearm_r", mirror: "forearm_l", limits: { x: [0, 0], y: [0, 150], z: [0, 0] } },
      { id: "spine", limits: { x: [-45, 45] } },
      { id: 7 },
      "junk",
    ],
    skin: { body: "AAAA", bad: 1 },
  },
  morphs: [{ id: "Belly", label: "Живот" }, { label: "no id" }],
  measurements: [{ id: "height", unit: "см", min: 140, max: 200, value: 500, scale: true }],
});

test("the metadata is read leniently", () => {
  assert.deepEqual(
    meta.joints.map((j) => j.id),
    ["forearm_l", "forearm_r", "spine"],
  );
  assert.deepEqual(meta.joints[0]?.offset, [0.1, 0, 0]);
  assert.deepEqual(meta.joints[2]?.limits, { x: [-45, 45], y: [-180, 180], z: [-180, 180] });
  assert.deepEqual(meta.skin, { body: "AAAA" });
  assert.deepEqual(meta.morphs[0], { id: "Belly", label: "Живот", unit: "", min: 0, max: 1, value: 0, morph: "Belly", scale: false });
  assert.equal(meta.measurements[0]?.value, 200, "kept inside its range");
});

test("a joint's rotation stays inside its limits, and a mirror swaps the sides", () => {
  assert.deepEqual(limited(meta.joints[0], [30, -200, 5]), [0, -150, 0]);
  assert.deepEqual(limited(undefined, [30, -200, 5]), [30, -200, 5]);
  assert.deepEqual(mirrored({ forearm_l: [0, -90, 0], spine: [10, 20, 0] }, meta.joints), { forearm_r: [0, 90, 0], spine: [10, -20, 0] });
});

test("a pose's degrees and the joint's rotation turn into each other", () => {
  const rest = new Quaternion().setFromAxisAngle(new Vector3(0, 1, 0), 0.3);
  for (const rot of [
    [0, 0, 0],
    [10, -20, 30],
    [0, -90, 0],
  ] as [number, number, number][]) {
    const got = poseOf(rest, localRotation(rest, rot));
    got.forEach((v, i) => assert.ok(Math.abs(v - (rot[i] ?? NaN)) < 0.02, `${rot.join()} -> ${got.join()}`));
  }
});
