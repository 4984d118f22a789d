// A project's 3D scene as the page reads and writes it (`scene3d` of the
// project record). The server stores the maps' values as they come; this
// module reads them leniently (anything unreadable counts as absent),
// works out the patch between two scenes, and applies a patch by the
// server's own merge rule, so that a change made while a save was on its
// way is kept on top of the stored scene.

export type Vec3 = [number, number, number];

/** One body's shape and pose (`bodies[<work>]`). */
export interface Body {
  /** Morph target name to its weight. */
  morphs: Record<string, number>;
  /** Measurement id to its value in the measurement's unit. */
  measurements: Record<string, number>;
  /** Joint id to its rotation from the rest pose, degrees about x, y, z. */
  pose: Record<string, Vec3>;
}
/** Named poses of one body (`clips[<work>]`). */
export type Clips = Record<string, Record<string, Vec3>>;
/** A body part in the scene (`bodyParts[<part work>]`). */
export interface BodyPart {
  /** The part's model path. */
  path: string;
  /** The body work it is attached to, and the joint. */
  body: string;
  joint: string;
}
/** Where a part sits on its joint (`fits[<part work>]`). */
export interface Fit {
  position: Vec3;
  /** Degrees about x, y, z. */
  rotation: Vec3;
  scale: number;
}
/** The shot of one work (`sheets[<work>]`). */
export interface Sheet {
  camera: { position: Vec3; target: Vec3; fov: number };
  /** The canvas frame the shot is rendered to, in pixels. */
  frame: { w: number; h: number };
}

export interface Scene {
  model3d: string | null;
  bodies: Record<string, Body>;
  clips: Record<string, Clips>;
  fits: Record<string, Fit>;
  bodyParts: Record<string, BodyPart>;
  /** Work key to the time of its last change, seconds since the epoch. */
  works: Record<string, number>;
  sheets: Record<string, Sheet>;
}

export const MAPS = ["bodies", "clips", "fits", "bodyParts", "works", "sheets"] as const;
export type MapName = (typeof MAPS)[number];

/** A change of a scene as the server merges it: an entry's new value, or
 * null to remove it. */
export type Patch = { model3d?: string | null } & { [M in MapName]?: Record<string, Scene[M][string] | null> };

/** A length or a scale as the scene keeps it: to thousandths (a millimetre). */
export const thousandths = (v: number) => Math.round(v * 1000) / 1000;

/** A point or an offset (three.js's x, y, z) as the scene keeps it. */
export const keptVec3 = (v: { x: number; y: number; z: number }): Vec3 => [thousandths(v.x), thousandths(v.y), thousandths(v.z)];

/** The fit of a part placed at its joint as it is. */
export const NO_FIT: Fit = { position: [0, 0, 0], rotation: [0, 0, 0], scale: 1 };

/** Work `w`'s body entry; the model's own shape and rest pose when it has none. */
export const bodyOf = (s: Scene, w: string): Body => s.bodies[w] ?? { morphs: {}, measurements: {}, pose: {} };

export const emptyScene = (): Scene => ({ model3d: null, bodies: {}, clips: {}, fits: {}, bodyParts: {}, works: {}, sheets: {} });

type Raw = Readonly<Record<string, unknown>>;
/** Whether `v` is a JSON object (not a list), as the lenient readers take one. */
export const isRecord = (v: unknown): v is Raw => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function vec3(v: unknown): Vec3 | null {
  if (!Array.isArray(v) || v.length !== 3) return null;
  const [x, y, z] = v.map(num);
  return x != null && y != null && z != null ? [x, y, z] : null;
}

/** The entries of `v` that `read` can read; the rest are dropped. */
function entries<T>(v: unknown, read: (e: unknown) => T | null): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isRecord(v)) return out;
  for (const [k, e] of Object.entries(v)) {
    const got = read(e);
    if (got !== null) out[k] = got;
  }
  return out;
}

const numbers = (v: unknown) => entries(v, num);
const pose = (v: unknown) => entries(v, vec3);

function body(v: unknown): Body | null {
  if (!isRecord(v)) return null;
  return { morphs: numbers(v.morphs), measurements: numbers(v.measurements), pose: pose(v.pose) };
}

function bodyPart(v: unknown): BodyPart | null {
  if (!isRecord(v) || typeof v.path !== "string" || typeof v.body !== "string" || typeof v.joint !== "string") return null;
  return { path: v.path, body: v.body, joint: v.joint };
}

function fit(v: unknown): Fit | null {
  if (!isRecord(v)) return null;
  return { position: vec3(v.position) ?? [0, 0, 0], rotation: vec3(v.rotation) ?? [0, 0, 0], scale: num(v.scale) ?? 1 };
}

function sheet(v: unknown): Sheet | null {
  if (!isRecord(v) || !isRecord(v.camera) || !isRecord(v.frame)) return null;
  const position = vec3(v.camera.position);
  const target = vec3(v.camera.target);
  const fov = num(v.camera.fov);
  const w = num(v.frame.w);
  const h = num(v.frame.h);
  if (!position || !target || fov === null || w === null || h === null) return null;
  return { camera: { position, target, fov }, frame: { w, h } };
}

/** A work's time: a number, or a text holding one (the server takes both). */
function time(v: unknown): number | null {
  if (typeof v === "string" && v.trim() !== "") return num(Number(v));
  return num(v);
}

/** The scene of a project record, read leniently. */
export function readScene(raw: unknown): Scene {
  if (!isRecord(raw)) return emptyScene();
  return {
    model3d: typeof raw.model3d === "string" && raw.model3d !== "" ? raw.model3d : null,
    bodies: entries(raw.bodies, body),
    clips: entries(raw.clips, (v) => (isRecord(v) ? entries(v, (c) => (isRecord(c) ? pose(c) : null)) : null)),
    fits: entries(raw.fits, fit),
    bodyParts: entries(raw.bodyParts, bodyPart),
    works: entries(raw.works, time),
    sheets: entries(raw.sheets, sheet),
  };
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** What turns `before` into `after`: changed and new entries, null for
 * removed ones; null when nothing changed. */
export function diff(before: Scene, after: Scene): Patch | null {
  const patch: Patch = {};
  let any = false;
  if (before.model3d !== after.model3d) {
    patch.model3d = after.model3d;
    any = true;
  }
  for (const m of MAPS) {
    const was: Readonly<Record<string, unknown>> = before[m];
    const now: Readonly<Record<string, unknown>> = after[m];
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(now)) if (!same(was[k], v)) out[k] = v;
    for (const k of Object.keys(was)) if (!(k in now)) out[k] = null;
    if (Object.keys(out).length > 0) {
      (patch as Record<string, unknown>)[m] = out;
      any = true;
    }
  }
  return any ? patch : null;
}

/** `scene` with `patch` merged in as the server merges it: entries set,
 * null entries removed, the other entries and maps kept. */
export function applyPatch(scene: Scene, patch: Patch | null): Scene {
  if (!patch) return scene;
  const out: Scene = { ...scene };
  if (patch.model3d !== undefined) out.model3d = patch.model3d;
  for (const m of MAPS) {
    const changes = patch[m];
    if (!changes) continue;
    const removed = new Set(Object.keys(changes).filter((k) => changes[k] === null));
    const map = Object.fromEntries(Object.entries({ ...scene[m], ...changes }).filter(([k]) => !removed.has(k)));
    (out as unknown as Record<string, unknown>)[m] = map;
  }
  return out;
}

/** The works a patch touches: its entries' keys, and the model it shows. */
export function worksOf(patch: Patch): string[] {
  const keys = new Set<string>();
  if (typeof patch.model3d === "string") keys.add(patch.model3d);
  for (const m of MAPS) if (m !== "works") for (const k of Object.keys(patch[m] ?? {})) keys.add(k);
  return [...keys];
}

/** The model path of a work key: the key without its "#<n>". */
export const pathOf = (work: string) => {
  const hash = work.indexOf("#");
  return hash < 0 ? work : work.slice(0, hash);
};

/** A new work key for `path`: the path itself while no work of the scene
 * uses it, else "<path>#<n>" with the first free n from 2. */
export function newWork(scene: Scene, path: string): string {
  const used = new Set<string>([...Object.keys(scene.bodies), ...Object.keys(scene.bodyParts), ...Object.keys(scene.works)]);
  if (scene.model3d) used.add(scene.model3d);
  if (!used.has(path)) return path;
  let n = 2;
  while (used.has(`${path}#${n}`)) n++;
  return `${path}#${n}`;
}
