// A loaded body: its bones by joint id with their rest pose, its meshes'
// morph targets, and the shape, pose and joint anchors the scene gives it.
// A body part is the same without a skeleton, hung on one of the body's
// bones, so that it follows the pose.
import { Bone, Box3, Group, Matrix4, Mesh, Object3D, Quaternion, SkinnedMesh, Vector3 } from "three";
import type { ModelMeta } from "./modelMeta";
import { degreesOf, eulerOf, limited, localRotation, poseOf, type Pose } from "./pose";
import { keptVec3, thousandths, type Body, type Fit, type Vec3 } from "./sceneRecord";

interface Rest {
  position: Vector3;
  quaternion: Quaternion;
}

// three.js's classes are generic over their parts; these take the plain forms.
const isMesh = (o: Object3D): o is Mesh => o instanceof Mesh;
const isBone = (o: Object3D): o is Bone => o instanceof Bone;
const isSkinned = (o: Object3D): o is SkinnedMesh => o instanceof SkinnedMesh;

function meshesOf(root: Object3D): Mesh[] {
  const out: Mesh[] = [];
  root.traverse((o) => {
    if (isMesh(o)) {
      o.castShadow = true;
      o.receiveShadow = true;
      out.push(o);
    }
  });
  return out;
}

export class Rig {
  /** Holds the model; its scale is the body's height measurement. */
  readonly root = new Group();
  readonly bones = new Map<string, Bone>();
  private readonly rest = new Map<string, Rest>();
  private readonly meshes: Mesh[];
  private readonly inverses = new Map<SkinnedMesh, Matrix4[]>();

  constructor(
    model: Object3D,
    readonly meta: ModelMeta,
  ) {
    this.root.add(model);
    this.meshes = meshesOf(model);
    model.traverse((o) => {
      if (isBone(o)) {
        this.bones.set(o.name, o);
        this.rest.set(o.name, { position: o.position.clone(), quaternion: o.quaternion.clone() });
      }
      if (isSkinned(o))
        this.inverses.set(
          o,
          o.skeleton.boneInverses.map((m) => m.clone()),
        );
    });
  }

  /** The morph target names the model's meshes hold, in their order. */
  morphTargets(): string[] {
    const names = new Set<string>();
    for (const m of this.meshes) for (const n of Object.keys(m.morphTargetDictionary ?? {})) names.add(n);
    return [...names];
  }

  setShape(body: Body | undefined): void {
    const weights: Record<string, number> = { ...(body?.morphs ?? {}) };
    let scale = 1;
    for (const s of this.meta.measurements) {
      const v = body?.measurements[s.id] ?? s.value;
      if (s.scale && s.value > 0) scale *= v / s.value;
      // A measurement drives its morph from the model's own value to its ends.
      if (s.morph !== null) {
        const span = v >= s.value ? s.max - s.value : s.value - s.min;
        weights[s.morph] = (weights[s.morph] ?? 0) + (span > 0 ? (v - s.value) / span : 0);
      }
    }
    this.root.scale.setScalar(scale);
    for (const m of this.meshes) {
      const dict = m.morphTargetDictionary;
      const influences = m.morphTargetInfluences;
      if (!dict || !influences) continue;
      for (const [name, i] of Object.entries(dict)) influences[i] = weights[name] ?? 0;
    }
  }

  /** Each joint turned from its rest pose by `pose` (inside its limits). */
  setPose(pose: Pose): void {
    const joints = new Map(this.meta.joints.map((j) => [j.id, j]));
    for (const [id, bone] of this.bones) {
      const rest = this.rest.get(id);
      if (rest) bone.quaternion.copy(localRotation(rest.quaternion, limited(joints.get(id), pose[id] ?? [0, 0, 0])));
    }
    this.root.updateMatrixWorld(true);
  }

  /** Moves each joint's anchor by its offset against the model's own rig,
   * the skin staying where it is (the bind pose is taken again). */
  setAnchors(offsets: Readonly<Record<string, Vec3>>, pose: Pose): void {
    for (const [id, bone] of this.bones) {
      const rest = this.rest.get(id);
      if (!rest) continue;
      bone.quaternion.copy(rest.quaternion);
      bone.position.copy(rest.position).add(new Vector3(...(offsets[id] ?? [0, 0, 0])));
    }
    this.root.updateMatrixWorld(true);
    const moved = Object.values(offsets).some((o) => o.some((v) => v !== 0));
    for (const [mesh, original] of this.inverses) {
      if (moved) mesh.skeleton.calculateInverses();
      else original.forEach((m, i) => mesh.skeleton.boneInverses[i]?.copy(m));
    }
    this.setPose(pose);
  }

  /** A joint's rotation in the pose's degrees, read back from its bone
   * (after the gizmo turned it). */
  poseOfBone(id: string): Vec3 | null {
    const bone = this.bones.get(id);
    const rest = this.rest.get(id);
    if (!bone || !rest) return null;
    const joint = this.meta.joints.find((j) => j.id === id);
    return limited(joint, poseOf(rest.quaternion, bone.quaternion));
  }

  worldOf(id: string): Vector3 | null {
    return this.bones.get(id)?.getWorldPosition(new Vector3()) ?? null;
  }

  bounds(): Box3 {
    // The meshes' own boxes: a precise box would skin every vertex on the CPU.
    return new Box3().setFromObject(this.root);
  }
}

/** A body part hung on a bone, placed by its fit. */
export class PartRig {
  readonly holder = new Group();

  constructor(model: Object3D) {
    meshesOf(model);
    this.holder.add(model);
  }

  hang(on: Object3D | null, fit: Fit): void {
    if (on && this.holder.parent !== on) on.add(this.holder);
    this.holder.position.fromArray(fit.position);
    this.holder.rotation.copy(eulerOf(fit.rotation));
    this.holder.scale.setScalar(fit.scale);
  }

  /** The fit the gizmo left. */
  fit(): Fit {
    return {
      position: keptVec3(this.holder.position),
      rotation: degreesOf(this.holder.rotation),
      scale: thousandths(this.holder.scale.x),
    };
  }

  remove(): void {
    this.holder.removeFromParent();
  }
}
