// The pose's arithmetic: a joint's rotation is kept as degrees about x, y
// and z from its rest pose, inside the limits its metadata names; mirroring
// swaps the two sides across the body's middle plane (x = 0).
import { Euler, MathUtils, Quaternion } from "three";
import type { Joint } from "./modelMeta";
import type { Vec3 } from "./sceneRecord";

export type Pose = Record<string, Vec3>;

const clamp = (v: number, [lo, hi]: [number, number]) => Math.min(hi, Math.max(lo, v));

/** `rot` kept inside `joint`'s limits. */
export function limited(joint: Joint | undefined, rot: Vec3): Vec3 {
  const l = joint?.limits;
  return l ? [clamp(rot[0], l.x), clamp(rot[1], l.y), clamp(rot[2], l.z)] : rot;
}

/** The pose seen in a mirror: each side takes the other's rotation, with
 * the turns about y and z reversed. */
export function mirrored(pose: Pose, joints: readonly Joint[]): Pose {
  const byId = new Map(joints.map((j) => [j.id, j]));
  const out: Pose = {};
  for (const [id, [x, y, z]] of Object.entries(pose)) {
    const other = byId.get(id)?.mirror ?? id;
    out[other] = limited(byId.get(other), [x, 0 - y, 0 - z]);
  }
  return out;
}

/** The turn of `rot`'s degrees about x, y and z, in that order. */
export const eulerOf = (rot: Vec3): Euler => new Euler(MathUtils.degToRad(rot[0]), MathUtils.degToRad(rot[1]), MathUtils.degToRad(rot[2]), "XYZ");

/** The degrees of `e`'s turns about x, y and z, to hundredths (as kept). */
export function degreesOf(e: Euler): Vec3 {
  const r = (v: number) => Math.round(MathUtils.radToDeg(v) * 100) / 100;
  return [r(e.x), r(e.y), r(e.z)];
}

/** A joint's local rotation: its rest rotation turned by `rot`. */
export function localRotation(rest: Quaternion, rot: Vec3): Quaternion {
  return rest.clone().multiply(new Quaternion().setFromEuler(eulerOf(rot)));
}

/** The degrees that turn `rest` into `local` (the inverse of localRotation). */
export function poseOf(rest: Quaternion, local: Quaternion): Vec3 {
  return degreesOf(new Euler().setFromQuaternion(rest.clone().invert().multiply(local), "XYZ"));
}
