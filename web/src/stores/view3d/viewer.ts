// Drives the 3D view (view3d/view.ts) from the scene: loads the shown body
// and its parts (each GLB once), gives the view their shape, pose, fits and
// camera on every change of the scene, and turns what the person does with
// the gizmo and the camera into changes of the scene. After each save it
// sends the work's picture, rendered from its camera, at most every 5 s.
import { computed, effect, signal } from "@preact/signals";
import type { Object3D } from "three";
import { clone } from "three/examples/jsm/utils/SkeletonUtils.js";
import { answer, api } from "../../api/client";
import { parseGlb } from "../../view3d/loader";
import { readMeta, type ModelMeta } from "../../view3d/modelMeta";
import { PartRig, Rig } from "../../view3d/rig";
import { bodyOf, NO_FIT, pathOf, type Fit, type Scene, type Sheet } from "../../view3d/sceneRecord";
import { View, type Handle } from "../../view3d/view";
import type { ViewName } from "../../view3d/camera";
import { toProject } from "../canvas/canvasInbox";
import { addMapUnit } from "../generate/controls";
import { form } from "../generate/form";
import { failed, loader } from "../shared/loadState";
import { modelBytes, modelMeta } from "./models";
import { canvasSize, change, onSaved, pid, scene, setDragging } from "./scene";
import { anchorDraft, editingSkeleton, moveAnchor } from "./skeleton";

const THUMB_MS = 5000;
const THUMB_SIDE = 512;
const THUMB_MAX = 2_000_000;

/** The shown body's rig (its metadata and morph targets), once loaded. */
export const rig = signal<Rig | null>(null);
/** What the gizmo holds. */
export const handle = signal<Handle | null>(null);

let view: View | null = null;
const files = new Map<string, Promise<{ model: Object3D; meta: ModelMeta }>>();
/** The parts loaded so far, by their work. */
const parts = signal<ReadonlyMap<string, PartRig>>(new Map());

/** A model's scene and metadata, fetched and parsed once per path; each
 * caller gets its own copy of the scene. */
async function model(path: string) {
  let got = files.get(path);
  if (!got) {
    got = Promise.all([modelBytes(path).then(parseGlb), modelMeta(path)]).then(([m, meta]) => ({ model: m, meta }));
    files.set(path, got);
    got.catch(() => files.delete(path));
  }
  const { model: m, meta } = await got;
  return { model: clone(m), meta };
}

/** The shown body's load: its state is the view's "loading" and refusal. */
export const bodyLoad = loader(
  async (work: string) => {
    const got = await model(pathOf(work));
    return new Rig(got.model, got.meta);
  },
  (r) => {
    rig.value = r;
  },
);

/** A body part's load, shown at its row in the parts panel. */
export const partLoad = loader(
  async (work: string) => {
    const got = await model(pathOf(work));
    return { work, part: new PartRig(got.model), meta: got.meta };
  },
  ({ work, part }) => {
    parts.value = new Map(parts.peek()).set(work, part);
  },
);

/** The metadata of the model at `path` (the part's joint to attach at). */
export const metaOf = async (path: string) => (await model(path)).meta;

const shownWork = computed(() => scene.value.model3d);

/** The frame of the work's shot: its sheet's, else the canvas's size. */
export const frameOf = (s: Scene, w: string | null) => (w ? s.sheets[w]?.frame : undefined) ?? canvasSize.value;

function sheetWith(s: Scene, w: string, camera: Sheet["camera"]): Scene {
  return { ...s, sheets: { ...s.sheets, [w]: { camera, frame: frameOf(s, w) } } };
}

let lastCamera: Sheet["camera"] | null = null;

/** Puts the view on `canvas`; returns its removal. */
export function attach(canvas: HTMLCanvasElement): () => void {
  let drag = 0;
  let group: string | null = null;
  const v = new View(canvas, {
    posed(changes) {
      const w = shownWork.value;
      if (!w) return;
      change((s) => ({ ...s, bodies: { ...s.bodies, [w]: { ...bodyOf(s, w), pose: { ...bodyOf(s, w).pose, ...changes } } } }), group);
    },
    fitted(partWork, fit: Fit) {
      change((s) => ({ ...s, fits: { ...s.fits, [partWork]: fit } }), group);
    },
    anchored(id, offset) {
      moveAnchor(id, offset);
    },
    dragging(on) {
      group = on ? `drag:${++drag}` : null;
      setDragging(on);
    },
    moved(camera) {
      lastCamera = camera;
      const w = shownWork.value;
      if (w) change((s) => sheetWith(s, w, camera));
    },
  });
  view = v;
  const stop = [
    // Only a change of the body shown loads a body, not every change of the scene.
    effect(() => {
      const w = shownWork.value;
      if (w) void bodyLoad.run(w);
      else {
        bodyLoad.reset();
        rig.value = null;
      }
    }),
    effect(() => {
      const r = rig.value;
      v.setBody(r);
      if (r && !scene.peek().sheets[scene.peek().model3d ?? ""]) v.look("front", false);
    }),
    effect(() => {
      const s = scene.value;
      const r = rig.value;
      const w = s.model3d;
      if (!r || !w) return;
      const offsets = editingSkeleton.value ? anchorDraft.value : Object.fromEntries(r.meta.joints.map((j) => [j.id, j.offset]));
      v.show(bodyOf(s, w), offsets);
      // A part that finished loading shows at once.
      const loaded = parts.value;
      const shown = new Map<string, { rig: PartRig; joint: string; fit: Fit }>();
      for (const [pw, p] of Object.entries(s.bodyParts)) {
        if (p.body !== w) continue;
        const pr = loaded.get(pw);
        if (pr) shown.set(pw, { rig: pr, joint: p.joint, fit: s.fits[pw] ?? NO_FIT });
        else if (partLoad.state.peek().state !== "loading") void partLoad.run(pw);
      }
      v.showParts(shown);
      const cam = s.sheets[w]?.camera ?? null;
      if (cam && JSON.stringify(cam) !== JSON.stringify(lastCamera)) v.showCamera(cam);
    }),
    effect(() => v.grab(handle.value)),
    onSaved((works) => {
      const w = shownWork.value;
      if (w && works.includes(w)) thumbSoon(w);
    }),
  ];
  return () => {
    for (const s of stop) s();
    v.dispose();
    view = null;
    rig.value = null;
    parts.value = new Map();
    bodyLoad.reset();
  };
}

/** The frame the shot is rendered to, in pixels. */
export function setFrame(w: number, h: number): void {
  const work3d = shownWork.value;
  const camera = lastCamera ?? view?.camera();
  if (!work3d || !camera) return;
  change((s) => ({ ...s, sheets: { ...s.sheets, [work3d]: { camera: s.sheets[work3d]?.camera ?? camera, frame: { w, h } } } }));
}

export function look(name: ViewName | null): void {
  view?.look(name);
}

/** The work's shot at the frame's size, at most THUMB_SIDE on its long side. */
export async function shot(w: string, side = THUMB_SIDE): Promise<Blob | null> {
  if (!view) return null;
  const f = frameOf(scene.value, w);
  const k = Math.min(1, side / Math.max(f.w, f.h));
  return view.shot(Math.max(1, Math.round(f.w * k)), Math.max(1, Math.round(f.h * k)));
}

/** The control maps the view makes of the shot: each goes into a unit of
 * its type (the kit's type ids). */
export type MapKind = "pose" | "depth" | "normal" | "lineart";

/** The shot as map `kind` at the generation's size, put into a unit of
 * the generate form: the skeleton as an OpenPose picture, the depth or
 * normal pass, or the line drawing made of those two. False when the opened workflow has no such control or no
 * body is shown. */
export async function mapToForm(kind: MapKind): Promise<boolean> {
  const size = form.value?.size;
  if (!size || !view || !rig.value) return false;
  const { width, height } = size;
  const png =
    kind === "pose" ? await view.posePicture(width, height) : kind === "lineart" ? await view.linePicture(width, height) : await view.shot(width, height, kind);
  return png ? addMapUnit(kind, png) : false;
}

/** The work's shot at its frame's size as a new layer `layerName` of the
 * project's canvas, on `ground` (a CSS colour, or null for transparent);
 * the canvas opens and places it in one undo step. */
export async function shotToCanvas(ground: string | null, layerName: string): Promise<void> {
  const w = shownWork.value;
  const id = pid.value;
  if (!w || !id || !view) return;
  const f = frameOf(scene.value, w);
  toProject(id, await view.shot(f.w, f.h, "colour", ground), layerName);
}

let thumbTimer: ReturnType<typeof setTimeout> | null = null;
let lastThumb = 0;
let thumbFor: string | null = null;
export const thumbRefusal = signal<string | null>(null);

function thumbSoon(w: string): void {
  thumbFor = w;
  if (thumbTimer) return;
  thumbTimer = setTimeout(() => void sendThumb(), Math.max(0, lastThumb + THUMB_MS - Date.now()));
}

async function sendThumb(): Promise<void> {
  thumbTimer = null;
  const w = thumbFor;
  const id = pid.value;
  if (!w || !id) return;
  // A body still loading would leave an empty picture: it is sent once the
  // body shows (a body that failed to load sends none).
  if (shownWork.value !== w) return;
  if (bodyLoad.state.peek().state === "loading") {
    setTimeout(() => thumbSoon(w), 1000);
    return;
  }
  if (bodyLoad.state.peek().state !== "ready") return;
  lastThumb = Date.now();
  let png = await shot(w);
  for (let side = THUMB_SIDE / 2; png && png.size > THUMB_MAX && side >= 64; side /= 2) png = await shot(w, side);
  if (!png) return;
  const picture = png;
  // A refused picture is said beside the view and sent again after the next save.
  await answer(
    api.PUT("/api/projects/{pid}/work-thumb", {
      params: { path: { pid: id }, query: { key: w } },
      body: "",
      bodySerializer: () => picture,
      headers: { "Content-Type": "image/png" },
    }),
  ).then(
    () => (thumbRefusal.value = null),
    (e: unknown) => {
      const s = failed(e);
      if (s.state === "failed") thumbRefusal.value = s.refusal;
    },
  );
}

/** The shown body loaded afresh, its metadata read again (after a skeleton
 * edit); gives that metadata. */
export async function reloadBody(): Promise<ModelMeta> {
  const w = shownWork.value;
  if (w) {
    files.delete(pathOf(w));
    await bodyLoad.run(w);
  }
  return rig.value?.meta ?? readMeta(null);
}
