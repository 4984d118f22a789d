// The skeleton as an OpenPose picture: the 18 points of the common body
// layout, found among a model's joints by their names, with the face's
// points (nose, eyes, ears) placed on the head where the rig has none.
// Positions are in the world (metres); the caller projects them to the
// picture and draws the limbs and points in the layout's colours.
import type { Vec3 } from "./sceneRecord";

/** The 18 points in their order. */
export const OPENPOSE_POINTS = [
  "nose",
  "neck",
  "right shoulder",
  "right elbow",
  "right wrist",
  "left shoulder",
  "left elbow",
  "left wrist",
  "right hip",
  "right knee",
  "right ankle",
  "left hip",
  "left knee",
  "left ankle",
  "right eye",
  "left eye",
  "right ear",
  "left ear",
] as const;

/** The limbs drawn between points; limb i takes colour i. */
export const OPENPOSE_LIMBS: readonly (readonly [number, number])[] = [
  [1, 2],
  [1, 5],
  [2, 3],
  [3, 4],
  [5, 6],
  [6, 7],
  [1, 8],
  [8, 9],
  [9, 10],
  [1, 11],
  [11, 12],
  [12, 13],
  [1, 0],
  [0, 14],
  [14, 16],
  [0, 15],
  [15, 17],
];

/** Point i's colour, and limb i's. */
export const OPENPOSE_COLOURS: readonly (readonly [number, number, number])[] = [
  [255, 0, 0],
  [255, 85, 0],
  [255, 170, 0],
  [255, 255, 0],
  [170, 255, 0],
  [85, 255, 0],
  [0, 255, 0],
  [0, 255, 85],
  [0, 255, 170],
  [0, 255, 255],
  [0, 170, 255],
  [0, 85, 255],
  [0, 0, 255],
  [85, 0, 255],
  [170, 0, 255],
  [255, 0, 255],
  [255, 0, 170],
  [255, 0, 85],
];

type Side = "left" | "right" | null;

// The names each point goes by, best first, without their side: a rig
// that names its collar bone "shoulder" and its upper arm "arm" gives the
// arm, since the point is where the arm turns.
const NAMES: readonly { point: number; side: Side; names: readonly string[] }[] = [
  { point: 0, side: null, names: ["nose"] },
  { point: 1, side: null, names: ["neck", "neck1"] },
  ...(["right", "left"] as const).flatMap((side) => {
    const o = side === "right" ? 0 : 3;
    const h = side === "right" ? 8 : 11;
    return [
      { point: 2 + o, side, names: ["upperarm", "arm", "shoulder"] },
      { point: 3 + o, side, names: ["forearm", "lowerarm", "elbow"] },
      { point: 4 + o, side, names: ["hand", "wrist"] },
      { point: h, side, names: ["thigh", "upleg", "upperleg", "hip"] },
      { point: h + 1, side, names: ["shin", "calf", "lowerleg", "leg", "knee"] },
      { point: h + 2, side, names: ["foot", "ankle"] },
      { point: side === "right" ? 14 : 15, side, names: ["eye"] },
      { point: side === "right" ? 16 : 17, side, names: ["ear"] },
    ];
  }),
];

/** A joint id read as a side and a name: "upperarm_l", "LeftForeArm",
 * "mixamorig:LeftArm" and "Hand.R" all read. The name is also tried
 * without its first word, which rigs use as a prefix. */
export function readJointName(id: string): { side: Side; names: string[] } {
  const words = id
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((w) => w !== "");
  let side: Side = null;
  const rest: string[] = [];
  for (const w of words) {
    if (side === null && (w === "l" || w === "left")) side = "left";
    else if (side === null && (w === "r" || w === "right")) side = "right";
    else rest.push(w);
  }
  const names = [rest.join("")];
  if (rest.length > 1) names.push(rest.slice(1).join(""));
  return { side, names };
}

/** Which joint of `ids` stands for each of the 18 points (null: none). */
export function openposeJoints(ids: readonly string[]): (string | null)[] {
  const read = ids.map((id) => ({ id, ...readJointName(id) }));
  const out: (string | null)[] = OPENPOSE_POINTS.map(() => null);
  for (const { point, side, names } of NAMES) {
    for (const name of names) {
      const j = read.find((r) => r.side === side && r.names.includes(name) && !out.includes(r.id));
      if (j) {
        out[point] = j.id;
        break;
      }
    }
  }
  return out;
}

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const len = (a: Vec3) => Math.hypot(a[0], a[1], a[2]);
const unit = (a: Vec3): Vec3 => {
  const l = len(a);
  return l > 0 ? [a[0] / l, a[1] / l, a[2] / l] : [0, 0, 0];
};
const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const along = (p: Vec3, ...steps: [Vec3, number][]): Vec3 => steps.reduce<Vec3>((q, [d, k]) => [q[0] + d[0] * k, q[1] + d[1] * k, q[2] + d[2] * k], p);

/** The 18 points' world positions from the joints' (by id); a point the
 * rig lacks is null, except the face's, which are set on the head from
 * the neck's direction and the shoulders' line when the rig has a head. */
export function openposePoints(ids: readonly string[], position: (id: string) => Vec3 | null): (Vec3 | null)[] {
  const joints = openposeJoints(ids);
  const at = (i: number) => {
    const id = joints[i];
    return id ? position(id) : null;
  };
  const points = OPENPOSE_POINTS.map((_, i) => at(i));
  const headId = ids.find((id) => readJointName(id).side === null && readJointName(id).names.includes("head"));
  const head = headId ? position(headId) : null;
  const neck = points[1];
  const [rs, ls] = [points[2], points[5]];
  if (!head || !neck || !rs || !ls) return points;
  const size = len(sub(head, neck));
  const up = unit(sub(head, neck));
  const left = unit(sub(ls, rs));
  const ahead = unit(cross(left, up));
  const face: [number, Vec3][] = [
    [0, along(head, [up, 0.5 * size], [ahead, 1.2 * size])],
    [14, along(head, [up, 0.9 * size], [ahead, 1.0 * size], [left, -0.4 * size])],
    [15, along(head, [up, 0.9 * size], [ahead, 1.0 * size], [left, 0.4 * size])],
    [16, along(head, [up, 0.8 * size], [left, -0.9 * size])],
    [17, along(head, [up, 0.8 * size], [left, 0.9 * size])],
  ];
  for (const [i, p] of face) points[i] ??= p;
  return points;
}
