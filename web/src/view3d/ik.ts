// Two-bone inverse kinematics for an arm or a leg: the joint at the root
// (shoulder, hip), the middle one (elbow, knee) and the end (hand, foot).
// Solved in world space by the law of cosines: the middle joint bends until
// the chain is as long as the way to the target, then the root turns the
// chain onto it. Pure: positions in, two rotations out.
import { Quaternion, Vector3 } from "three";

export interface TwoBone {
  root: Vector3;
  mid: Vector3;
  end: Vector3;
}

export interface TwoBoneTurn {
  /** The world rotation of the root joint (turns the whole chain about it). */
  root: Quaternion;
  /** The world rotation of the middle joint about itself, applied before the root's. */
  mid: Quaternion;
}

const EPS = 1e-6;

/** The turns that bring the chain's end to `target` (or as near as its
 * length allows). `pole` is the way the middle joint bends when the chain
 * is straight (an elbow backwards, a knee forwards). */
export function solveTwoBone(chain: TwoBone, target: Vector3, pole: Vector3): TwoBoneTurn {
  const a = chain.mid.distanceTo(chain.root);
  const b = chain.end.distanceTo(chain.mid);
  const toTarget = target.clone().sub(chain.root);
  const d = Math.min(Math.max(toTarget.length(), Math.abs(a - b) + EPS), a + b - EPS);
  const u = chain.root.clone().sub(chain.mid);
  const v = chain.end.clone().sub(chain.mid);
  let axis = new Vector3().crossVectors(u, v);
  if (axis.lengthSq() < EPS * EPS) axis = new Vector3().crossVectors(v, pole);
  if (axis.lengthSq() < EPS * EPS) axis = new Vector3().crossVectors(v, new Vector3(0, 0, 1));
  axis.normalize();
  const current = u.angleTo(v);
  const wanted = Math.acos(Math.min(1, Math.max(-1, (a * a + b * b - d * d) / (2 * a * b))));
  const mid = new Quaternion().setFromAxisAngle(axis, wanted - current);
  const end = chain.mid.clone().add(v.applyQuaternion(mid));
  const from = end.sub(chain.root).normalize();
  const root = toTarget.lengthSq() < EPS * EPS ? new Quaternion() : new Quaternion().setFromUnitVectors(from, toTarget.normalize());
  return { root, mid };
}

/** The chain's joints after `turn`: what the solver's caller sees. */
export function turned(chain: TwoBone, turn: TwoBoneTurn): TwoBone {
  const mid = chain.mid.clone().sub(chain.root).applyQuaternion(turn.root).add(chain.root);
  const end = chain.end.clone().sub(chain.mid).applyQuaternion(turn.mid).applyQuaternion(turn.root).add(mid);
  return { root: chain.root.clone(), mid, end };
}
