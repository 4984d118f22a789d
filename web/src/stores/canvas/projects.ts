// The start screen's projects (GET /api/projects, newest first) and the
// trash (GET /api/projects/trash): create with a canvas size, rename,
// duplicate, delete into the trash, restore, delete for ever and empty the
// trash. Every action takes the list afresh from the server once answered
// (deleting the last project gives a new one; an answer is one record,
// the list says what the start screen shows). Other devices' changes come
// as "project-change" (a project created, renamed, deleted or restored),
// "project-open" (a project was opened), "project-3d" (its 3D scene and
// works changed) and "shared-doc" (a canvas was saved: its size, layers and
// time); "hello" takes both lists afresh.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../../api/client";
import { newMeta } from "../../canvas/format";
import { on } from "../../events/connection";
import { ORIGIN } from "../../events/origin";
import { post } from "../../shell/tab";
import { otherTabsProjects } from "../../shell/window";
import { loader } from "../shared/loadState";
import { showProject } from "../shared/navigation";
import { reportFault } from "../shared/fault";

export type Project = Ok<"/api/projects", "get">[number];
export type TrashEntry = Ok<"/api/projects/trash", "get">[number];
export interface Size {
  width: number;
  height: number;
}

export const DEFAULT_SIZE: Size = { width: 1024, height: 1024 };
/** The sides a new canvas may have, in pixels. */
export const MIN_SIDE = 64;
export const MAX_SIDE = 8192;

/** The projects, newest first; null until first loaded. */
export const projects = signal<Project[] | null>(null);
/** The trash, the latest deletion first; null until first loaded. */
export const trash = signal<TrashEntry[] | null>(null);

const path = (pid: string) => ({ params: { path: { pid } } });
// The path with this page's origin, which the change's event gives back.
const announced = (pid: string) => ({ params: { path: { pid }, query: { origin: ORIGIN } } });

const fetchProjects = () => answer(api.GET("/api/projects"));

/** The projects' load (its state, and `run` to load them afresh). */
export const projectsLoad = loader(fetchProjects, (list) => {
  projects.value = list;
});

/** The projects afresh for a caller that needs them at once (the canvas
 * finding its project), taken as the list too; throws the refusal. */
export async function freshProjects(): Promise<Project[]> {
  const list = await fetchProjects();
  projects.value = list;
  return list;
}
/** The trash's load. */
export const trashLoad = loader(
  () => answer(api.GET("/api/projects/trash")),
  (list) => {
    trash.value = list;
  },
);

const load = () => projectsLoad.run().then(() => undefined);
const loadTrash = () => trashLoad.run().then(() => undefined);
const both = () => Promise.all([load(), loadTrash()]).then(() => undefined);

/** True when `size` is a canvas size this page makes. */
export function validSize(size: Size): boolean {
  const side = (n: number) => Number.isInteger(n) && n >= MIN_SIDE && n <= MAX_SIDE;
  return side(size.width) && side(size.height);
}

/** A new project: its record, then its canvas document, empty, with the
 * frame of `size` and one layer named `layerName`, so that the start
 * screen shows its size before the canvas first saves. Returns the new
 * project's id. */
export async function create(name: string, size: Size, layerName: string): Promise<string> {
  const trimmed = name.trim();
  const record = await answer(api.POST("/api/projects", { body: trimmed ? { name: trimmed, origin: ORIGIN } : { origin: ORIGIN } }));
  const meta = newMeta(size.width, size.height, layerName);
  // base_rev 0: a document of that name, were there one, is not replaced.
  await answer(api.PUT("/api/shared/doc/{mode}", { params: { path: { mode: record.doc } }, body: { meta, origin: ORIGIN, base_rev: 0 } }));
  await load();
  return record.id;
}

export async function rename(pid: string, name: string): Promise<void> {
  await answer(api.PUT("/api/projects/{pid}", { ...path(pid), body: { name, origin: ORIGIN } }));
  await load();
}

export async function duplicate(pid: string): Promise<void> {
  await answer(api.POST("/api/projects/{pid}/duplicate", announced(pid)));
  await load();
}

/** Moves a project into the trash (the last one leaves a fresh project). */
export async function remove(pid: string): Promise<void> {
  await answer(api.DELETE("/api/projects/{pid}", announced(pid)));
  await both();
}

export async function restore(pid: string): Promise<void> {
  await answer(api.POST("/api/projects/trash/{pid}/restore", announced(pid)));
  await both();
}

export async function purge(pid: string): Promise<void> {
  await answer(api.DELETE("/api/projects/trash/{pid}", path(pid)));
  await loadTrash();
}

export async function emptyTrash(): Promise<void> {
  await answer(api.DELETE("/api/projects/trash"));
  await loadTrash();
}

/** The address of a project's picture, changed whenever the picture is. */
export const thumbUrl = (p: { id: string; thumb: number | null }) => (p.thumb === null ? null : `/api/projects/${encodeURIComponent(p.id)}/thumb?v=${p.thumb}`);

/** Opens a project: the studio window's other tab that shows it already,
 * else its canvas here; with `in3d`, its 3D view (showing `work`). */
export function openProject(pid: string, in3d = false, work: string | null = null): void {
  if (otherTabsProjects.value.has(pid)) post({ type: "velmora:focus-project-tab", projectId: pid, mode3d: in3d });
  else showProject(pid, in3d, work);
}

/** Deletes one 3D work of a project: its scene entries, texture documents
 * and picture; the list follows from "project-3d". */
export async function deleteWork(pid: string, key: string): Promise<void> {
  await answer(api.DELETE("/api/projects/{pid}/work3d", { params: { path: { pid }, query: { key, origin: ORIGIN } } }));
}

/** The address of a work's picture, changed whenever the work is. */
export const workThumbUrl = (pid: string, w: { key: string; modified: number }) =>
  `/api/projects/${encodeURIComponent(pid)}/work-thumb?key=${encodeURIComponent(w.key)}&v=${Math.floor(w.modified)}`;

const reloadShown = () => {
  if (projectsLoad.state.peek().state !== "idle") projectsLoad.run().catch(reportFault);
};
const reloadBoth = () => {
  reloadShown();
  if (trashLoad.state.peek().state !== "idle") trashLoad.run().catch(reportFault);
};
on("hello", reloadBoth);
on("project-open", reloadShown);
on("project-3d", reloadShown);
// Another page's change; this page took the lists afresh after its own.
on("project-change", (e) => {
  if (e.origin !== ORIGIN) reloadBoth();
});
on("shared-doc", (e) => {
  if (e.mode === "canvas" || e.mode.startsWith("canvas~")) reloadShown();
});
