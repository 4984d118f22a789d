import assert from "node:assert/strict";
import { test } from "node:test";
import type { Vec3 } from "./sceneRecord";
import { OPENPOSE_COLOURS, OPENPOSE_LIMBS, OPENPOSE_POINTS, openposeJoints, openposePoints, readJointName } from "./openpose";

test("the layout has 18 points, 17 limbs between them and a colour for each", () => {
  assert.equal(OPENPOSE_POINTS.length, 18);
  assert.equal(OPENPOSE_LIMBS.length, 17);
  assert.ok(OPENPOSE_COLOURS.length >= OPENPOSE_LIMBS.length && OPENPOSE_COLOURS.length === 18);
  for (const [a, b] of OPENPOSE_LIMBS) assert.ok(a < 18 && b < 18 && a !== b);
});

test("joint names are read with their side in the usual spellings", () => {
  const cases: [string, string | null, string][] = [
    ["upperarm_l", "left", "upperarm"],
    ["LeftForeArm", "left", "forearm"],
    ["mixamorig:RightArm", "right", "arm"],
    ["Hand.R", "right", "hand"],
    ["neck", null, "neck"],
    ["hips", null, "hips"],
  ];
  for (const [id, side, name] of cases) {
    const r = readJointName(id);
    assert.equal(r.side, side, id);
    assert.ok(r.names.includes(name), `${id}: ${r.names.join(",")}`);
  }
});

// The studio's test bodies' rig, and a rig that names its collar bones "shoulder".
const rigA = [
  "hips",
  "spine",
  "chest",
  "neck",
  "head",
  "upperarm_l",
  "forearm_l",
  "hand_l",
  "upperarm_r",
  "forearm_r",
  "hand_r",
  "thigh_l",
  "shin_l",
  "foot_l",
  "thigh_r",
  "shin_r",
  "foot_r",
];
const rigB = [
  "Hips",
  "Neck",
  "Head",
  "LeftShoulder",
  "LeftArm",
  "LeftForeArm",
  "LeftHand",
  "RightShoulder",
  "RightArm",
  "RightForeArm",
  "RightHand",
  "LeftUpLeg",
  "LeftLeg",
  "LeftFoot",
  "RightUpLeg",
  "RightLeg",
  "RightFoot",
];

test("each rig's joints stand for the body's points", () => {
  const cases: [string[], Record<number, string>][] = [
    [rigA, { 1: "neck", 2: "upperarm_r", 3: "forearm_r", 4: "hand_r", 5: "upperarm_l", 8: "thigh_r", 9: "shin_r", 10: "foot_r", 13: "foot_l" }],
    [rigB, { 1: "Neck", 2: "RightArm", 3: "RightForeArm", 4: "RightHand", 5: "LeftArm", 7: "LeftHand", 11: "LeftUpLeg", 12: "LeftLeg" }],
  ];
  for (const [rig, expect] of cases) {
    const got = openposeJoints(rig);
    for (const [i, id] of Object.entries(expect)) assert.equal(got[Number(i)], id, `${OPENPOSE_POINTS[Number(i)]}`);
    assert.equal(got[0], null);
  }
  assert.deepEqual(
    openposeJoints(["spine", "tail"]),
    OPENPOSE_POINTS.map(() => null),
  );
});

test("the points sit where the joints are, and the face on the head facing forward", () => {
  // The test body faces +z with its left side at +x.
  const at: Record<string, Vec3> = {
    neck: [0, 1.5, 0],
    head: [0, 1.58, 0],
    upperarm_l: [0.2, 1.45, 0],
    upperarm_r: [-0.2, 1.45, 0],
    forearm_l: [0.46, 1.45, 0],
    hand_l: [0.7, 1.45, 0.1],
  };
  const points = openposePoints(rigA, (id) => at[id] ?? null);
  assert.deepEqual(points[7], [0.7, 1.45, 0.1]);
  assert.deepEqual(points[5], [0.2, 1.45, 0]);
  assert.equal(points[10], null);
  const [nose, rEye, lEye, rEar, lEar] = [points[0], points[14], points[15], points[16], points[17]];
  assert.ok(nose && rEye && lEye && rEar && lEar);
  assert.ok(nose[2] > 0.05, "the nose is in front of the head");
  assert.ok(nose[1] > 1.58, "and above the head joint");
  assert.ok(lEye[0] > 0 && rEye[0] < 0, "the left eye on the left side");
  assert.ok(lEar[0] > lEye[0] && rEar[0] < rEye[0], "the ears outside the eyes");
  // Without shoulders there is no way to tell forward: the face stays empty.
  const bare = openposePoints(["neck", "head"], (id) => at[id] ?? null);
  assert.equal(bare[0], null);
});
