// The open project's 3D scene: what the page shows (`scene`), what the
// server holds, the undo and redo over every change (shape, pose, parts,
// camera), and the save: each change is sent with `merge`, at most about
// once a second (the first after a quiet second at once), naming the time
// of every work it touched, and announced by "project-3d". Another
// device's "project-3d" changes the scene in place, the page's own unsaved
// changes kept on top, and waits while the person drags a gizmo.
import { computed, signal } from "@preact/signals";
import { answer, api, Refused, Unreachable } from "../../api/client";
import { on } from "../../events/connection";
import { ORIGIN } from "../../events/origin";
import { onFreeze } from "../../shell/freeze";
import { applyPatch, diff, emptyScene, readScene, worksOf, type Scene } from "../../view3d/sceneRecord";
import { failed, loader } from "../shared/loadState";
import { freshProjects } from "../canvas/projects";

const SAVE_MS = 1000;
const UNDO_DEPTH = 60;

/** The project whose scene is open. */
export const pid = signal<string | null>(null);
/** The scene as the page shows it. */
export const scene = signal<Scene>(emptyScene());
/** The canvas size of the project, the default frame of a shot. */
export const canvasSize = signal({ w: 1024, h: 1024 });
/** The last save's refusal, in the server's words; null once one passes. */
export const saveRefusal = signal<string | null>(null);

let stored: Scene = emptyScene();
const undoStack = signal<Scene[]>([]);
const redoStack = signal<Scene[]>([]);
export const canUndo = computed(() => undoStack.value.length > 0);
export const canRedo = computed(() => redoStack.value.length > 0);

let dragging = false;
let heldBack: Scene | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let saving: Promise<void> | null = null;
const savedHooks = new Set<(works: string[]) => void>();

/** Calls `fn` with the works of each save the server took. */
export function onSaved(fn: (works: string[]) => void): () => void {
  savedHooks.add(fn);
  return () => savedHooks.delete(fn);
}

/** Opens project `id`'s scene. */
export const opening = loader(
  async (id: string) => {
    const p = (await freshProjects()).find((x) => x.id === id);
    if (!p) throw new Refused(404, "");
    return p;
  },
  (p) => {
    pid.value = p.id;
    stored = readScene(p.scene3d);
    scene.value = stored;
    undoStack.value = [];
    redoStack.value = [];
    if (typeof p.width === "number" && typeof p.height === "number") canvasSize.value = { w: p.width, h: p.height };
  },
);

export function close(): void {
  void flush();
  pid.value = null;
}

let lastGroup: string | null = null;

/** A change of the scene: one undo step, or part of the step before when
 * it continues the same `group` (one drag of a gizmo or a slider). */
export function change(fn: (s: Scene) => Scene, group: string | null = null): void {
  const before = scene.value;
  const after = fn(before);
  if (diff(before, after) === null) return;
  if (group === null || group !== lastGroup) {
    undoStack.value = [...undoStack.value, before].slice(-UNDO_DEPTH);
    redoStack.value = [];
  }
  lastGroup = group;
  scene.value = after;
  schedule();
}

/** The next change starts a step of its own (a slider let go). */
export function endGroup(): void {
  lastGroup = null;
}

/** A drag of a gizmo begins or ends; a scene another device saved
 * meanwhile is taken once it ends. */
export function setDragging(on: boolean): void {
  dragging = on;
  lastGroup = null;
  if (!on && heldBack) {
    take(heldBack);
    heldBack = null;
  }
}

export function undo(): void {
  lastGroup = null;
  const last = undoStack.value[undoStack.value.length - 1];
  if (!last) return;
  undoStack.value = undoStack.value.slice(0, -1);
  redoStack.value = [...redoStack.value, scene.value];
  scene.value = last;
  schedule();
}

export function redo(): void {
  lastGroup = null;
  const next = redoStack.value[redoStack.value.length - 1];
  if (!next) return;
  redoStack.value = redoStack.value.slice(0, -1);
  undoStack.value = [...undoStack.value, scene.value];
  scene.value = next;
  schedule();
}

// The first change after a quiet second goes at once (another device sees
// it without waiting), later ones at most once a second.
let lastSent = 0;
function schedule(): void {
  timer ??= setTimeout(
    () => {
      timer = null;
      void flush();
    },
    Math.max(0, lastSent + SAVE_MS - Date.now()),
  );
}

/** Sends what the server does not hold yet; resolves once it is stored. */
export async function flush(): Promise<void> {
  if (timer) {
    clearTimeout(timer);
    timer = null;
  }
  // The project is taken before waiting for the save on its way: a view
  // closed meanwhile still sends its last changes, and another project
  // opened meanwhile gets none of them.
  const id = pid.value;
  while (saving) await saving;
  if (pid.value !== null && pid.value !== id) return;
  const sent = scene.value;
  const patch = diff(stored, sent);
  if (!id || !patch) return;
  const works = worksOf(patch);
  lastSent = Date.now();
  const now = lastSent / 1000;
  const body = { ...patch, works: { ...patch.works, ...Object.fromEntries(works.map((w) => [w, now])) }, merge: true };
  saving = (async () => {
    try {
      const got = await answer(api.PUT("/api/projects/{pid}", { params: { path: { pid: id } }, body: { scene3d: body, origin: ORIGIN } }));
      saveRefusal.value = null;
      if (pid.value !== id) return;
      stored = readScene(got.scene3d);
      // What changed while the save was on its way stays on top.
      scene.value = applyPatch(stored, diff(sent, scene.value));
      for (const fn of savedHooks) fn(works);
    } catch (e) {
      if (!(e instanceof Refused || e instanceof Unreachable)) throw e;
      // Kept unsaved: the next change, or the connection's return, sends it again.
      saveRefusal.value = e.message;
    } finally {
      saving = null;
    }
  })();
  await saving;
}

/** Another device's scene, with this page's unsaved changes on top. */
function take(incoming: Scene): void {
  scene.value = applyPatch(incoming, diff(stored, scene.value));
  stored = incoming;
}

on("project-3d", (e) => {
  if (e.id !== pid.value || e.origin === ORIGIN) return;
  const incoming = readScene(e.scene3d);
  if (dragging) heldBack = incoming;
  else take(incoming);
});

// Back from a lost connection or a freeze: the stored scene afresh (events
// missed meanwhile), then what is still unsaved.
on("hello", () => {
  const id = pid.value;
  if (!id) return;
  void freshProjects().then(
    (list) => {
      const p = list.find((x) => x.id === id);
      if (p && pid.value === id) take(readScene(p.scene3d));
      if (diff(stored, scene.value)) schedule();
    },
    (e: unknown) => {
      const s = failed(e);
      if (s.state === "failed") saveRefusal.value = s.refusal;
    },
  );
});
onFreeze(() => void flush());
