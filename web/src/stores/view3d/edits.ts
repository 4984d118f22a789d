// What the panels of the 3D view change in the scene: the body shown, its
// shape, its pose and named poses, its parts, and the frame of its shot.
// Each is one change of the scene store (an undo step, saved with merge).
import { mirrored, type Pose } from "../../view3d/pose";
import { bodyOf, newWork, NO_FIT, pathOf, type Body, type Vec3 } from "../../view3d/sceneRecord";
import { change, scene } from "./scene";
import { metaOf, rig } from "./viewer";

/** Changes the shown body's entry. */
function editBody(fn: (b: Body) => Body, group: string | null = null): void {
  const w = scene.peek().model3d;
  if (w) change((s) => ({ ...s, bodies: { ...s.bodies, [w]: fn(bodyOf(s, w)) } }), group);
}

/** Shows the whole body at `path`: the work of that model the scene
 * already has, else a new one. */
export function chooseBody(path: string): void {
  const s = scene.peek();
  const known = [s.model3d, ...Object.keys(s.bodies), ...Object.keys(s.works)].find((k) => k !== null && pathOf(k) === path && !(k in s.bodyParts));
  openWork(known ?? newWork(s, path));
}

/** Shows a work: a body, or the body a part hangs on. */
export function openWork(work: string): void {
  const s = scene.peek();
  const shown = s.bodyParts[work]?.body ?? work;
  if (s.model3d !== shown) change((x) => ({ ...x, model3d: shown }));
}

/** Adds the part at `path` to the shown body, at the joint its metadata
 * names (else the body's root joint). */
export async function addPart(path: string): Promise<void> {
  const w = scene.peek().model3d;
  const joints = rig.peek()?.meta.joints ?? [];
  if (!w) return;
  const meta = await metaOf(path);
  const joint = joints.find((j) => j.id === meta.joint)?.id ?? joints[0]?.id ?? "";
  change((s) => {
    const key = newWork(s, path);
    return {
      ...s,
      bodyParts: { ...s.bodyParts, [key]: { path, body: w, joint } },
      fits: { ...s.fits, [key]: NO_FIT },
    };
  });
}

export function removePart(work: string): void {
  change((s) => {
    const { [work]: _part, ...bodyParts } = s.bodyParts;
    const { [work]: _fit, ...fits } = s.fits;
    return { ...s, bodyParts, fits };
  });
}

export function setPartJoint(work: string, joint: string): void {
  change((s) => {
    const p = s.bodyParts[work];
    return p ? { ...s, bodyParts: { ...s.bodyParts, [work]: { ...p, joint } } } : s;
  });
}

export function setMorph(name: string, value: number): void {
  editBody((b) => ({ ...b, morphs: { ...b.morphs, [name]: value } }), `morph:${name}`);
}

export function setMeasurement(id: string, value: number): void {
  editBody((b) => ({ ...b, measurements: { ...b.measurements, [id]: value } }), `measure:${id}`);
}

/** Back to the model's own shape; the pose stays. */
export function resetShape(): void {
  editBody((b) => ({ ...b, morphs: {}, measurements: {} }));
}

export function setJoint(id: string, rot: Vec3): void {
  editBody((b) => ({ ...b, pose: { ...b.pose, [id]: rot } }), `joint:${id}`);
}

export function resetJoint(id: string): void {
  editBody((b) => {
    const { [id]: _gone, ...pose } = b.pose;
    return { ...b, pose };
  });
}

export function resetPose(): void {
  editBody((b) => ({ ...b, pose: {} }));
}

export function mirrorPose(): void {
  const joints = rig.peek()?.meta.joints ?? [];
  editBody((b) => ({ ...b, pose: mirrored(b.pose, joints) }));
}

/** Keeps the pose under `name` in the body's named poses. */
export function keepPose(name: string): void {
  const w = scene.peek().model3d;
  if (!w) return;
  change((s) => ({ ...s, clips: { ...s.clips, [w]: { ...(s.clips[w] ?? {}), [name]: bodyOf(s, w).pose } } }));
}

export function applyPose(pose: Pose): void {
  editBody((b) => ({ ...b, pose }));
}

export function forgetPose(name: string): void {
  const w = scene.peek().model3d;
  if (!w) return;
  change((s) => {
    const { [name]: _gone, ...rest } = s.clips[w] ?? {};
    return { ...s, clips: { ...s.clips, [w]: rest } };
  });
}
