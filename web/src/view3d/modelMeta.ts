// A body model's metadata file (GET /api/models3d/meta), read leniently:
// the tools that fill the body-model folder write it, and what this page
// cannot read counts as absent. web/README.md lists the members it reads.
import { isRecord, type Vec3 } from "./sceneRecord";

export type Limits = Record<"x" | "y" | "z", [number, number]>;

export interface Joint {
  id: string;
  parent: string | null;
  /** Where the joint sits against the model's own rig, in metres. */
  offset: Vec3;
  /** Degrees about each axis; none: free. */
  limits: Limits | null;
  /** A hand or a foot, dragged with two-bone IK. */
  ik: boolean;
  /** The joint on the other side, for mirroring; null on the middle line. */
  mirror: string | null;
}

export interface Slider {
  id: string;
  label: string;
  unit: string;
  min: number;
  max: number;
  /** The model's own value. */
  value: number;
  /** The morph target it drives, or null. */
  morph: string | null;
  /** A measurement that scales the whole body (its height). */
  scale: boolean;
}

export interface ModelMeta {
  joints: Joint[];
  morphs: Slider[];
  measurements: Slider[];
  /** Skin part name to its entry (a base64 picture). */
  skin: Record<string, string>;
  /** A body part's joint on the body. */
  joint: string | null;
}

const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function pair(v: unknown): [number, number] | null {
  return Array.isArray(v) && v.length === 2 && typeof v[0] === "number" && typeof v[1] === "number" ? [Math.min(v[0], v[1]), Math.max(v[0], v[1])] : null;
}

function limits(v: unknown): Limits | null {
  if (!isRecord(v)) return null;
  const free: [number, number] = [-180, 180];
  return { x: pair(v.x) ?? free, y: pair(v.y) ?? free, z: pair(v.z) ?? free };
}

function joint(v: unknown): Joint | null {
  if (!isRecord(v)) return null;
  const id = text(v.id);
  if (id === null) return null;
  const o = isRecord(v.anchor) ? list(v.anchor.offset) : [];
  const offset: Vec3 = [num(o[0], 0), num(o[1], 0), num(o[2], 0)];
  return { id, parent: text(v.parent), offset, limits: limits(v.limits), ik: v.ik === true, mirror: text(v.mirror) };
}

function slider(v: unknown, measurement: boolean): Slider | null {
  if (!isRecord(v)) return null;
  const id = text(v.id);
  if (id === null) return null;
  const min = num(v.min, 0);
  const max = Math.max(min, num(v.max, 1));
  return {
    id,
    label: text(v.label) ?? id,
    unit: text(v.unit) ?? "",
    min,
    max,
    value: Math.min(max, Math.max(min, num(v.value, measurement ? min : 0))),
    morph: measurement ? text(v.morph) : id,
    scale: measurement && v.scale === true,
  };
}

const some = <T>(v: unknown, read: (e: unknown) => T | null): T[] => list(v).flatMap((e) => read(e) ?? []);

export function readMeta(raw: unknown): ModelMeta {
  const m = isRecord(raw) ? raw : {};
  const skeleton = isRecord(m.skeleton) ? m.skeleton : {};
  const skin: Record<string, string> = {};
  if (isRecord(skeleton.skin)) for (const [k, v] of Object.entries(skeleton.skin)) if (typeof v === "string") skin[k] = v;
  return {
    joints: some(skeleton.joints, joint),
    morphs: some(m.morphs, (e) => slider(e, false)),
    measurements: some(m.measurements, (e) => slider(e, true)),
    skin,
    joint: text(m.joint),
  };
}
