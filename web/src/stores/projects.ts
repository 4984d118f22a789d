// The start screen's projects (GET /api/projects, newest first) and the
// trash (GET /api/projects/trash): create with a canvas size, rename,
// duplicate, delete into the trash, restore, delete for ever and empty the
// trash. Every action takes the list afresh from the server once answered
// (deleting the last project gives a new one; an answer is one record,
// the list says what the start screen shows). Other devices' changes come
// as "project-open" (a project was opened) and "shared-doc" (a canvas was
// saved: its size, layers and time); "hello" takes both lists afresh.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";
import { on } from "../events/connection";
import { post } from "../shell/tab";
import { otherTabsProjects } from "../shell/window";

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
/** What this page writes as the origin of its changes. */
export const ORIGIN = `page-${Math.random().toString(16).slice(2, 10)}`;

/** The projects, newest first; null until first loaded. */
export const projects = signal<Project[] | null>(null);
/** The trash, the latest deletion first; null until first loaded. */
export const trash = signal<TrashEntry[] | null>(null);

const path = (pid: string) => ({ params: { path: { pid } } });

// Each load gets a number; an answer to an older one is dropped.
let listed = 0;
let trashed = 0;

export async function load(): Promise<void> {
  const mine = ++listed;
  const got = await answer(api.GET("/api/projects"));
  if (mine === listed) projects.value = got;
}

export async function loadTrash(): Promise<void> {
  const mine = ++trashed;
  const got = await answer(api.GET("/api/projects/trash"));
  if (mine === trashed) trash.value = got;
}

const both = () => Promise.all([load(), loadTrash()]).then(() => undefined);

/** True when `size` is a canvas size this page makes. */
export function validSize(size: Size): boolean {
  const side = (n: number) => Number.isInteger(n) && n >= MIN_SIDE && n <= MAX_SIDE;
  return side(size.width) && side(size.height);
}

/** A new project: its record, then its canvas document with the frame of
 * `size` and one empty layer, so that the start screen shows its size
 * before the canvas first saves. Returns the new project's id. */
export async function create(name: string, size: Size, layerName: string): Promise<string> {
  const trimmed = name.trim();
  const record = await answer(api.POST("/api/projects", { body: trimmed ? { name: trimmed } : {} }));
  const meta = {
    frame: { w: size.width, h: size.height },
    layers: [{ id: "l1", name: layerName, locked: false, tiles: [], fill: null }],
  };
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
  await answer(api.POST("/api/projects/{pid}/duplicate", path(pid)));
  await load();
}

/** Moves a project into the trash (the last one leaves a fresh project). */
export async function remove(pid: string): Promise<void> {
  await answer(api.DELETE("/api/projects/{pid}", path(pid)));
  await both();
}

export async function restore(pid: string): Promise<void> {
  await answer(api.POST("/api/projects/trash/{pid}/restore", path(pid)));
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
export const thumbUrl = (p: { id: string; thumb: number | null }) =>
  p.thumb === null ? null : `/api/projects/${encodeURIComponent(p.id)}/thumb?v=${p.thumb}`;

/** The address of a project's canvas. */
export function projectUrl(pid: string): string {
  const url = new URL(location.href);
  url.search = "";
  url.searchParams.set("project", pid);
  return url.toString();
}

/** Opens a project: marked opened on the server ("project-open" tells the
 * other devices), then its canvas here, or the other tab of the studio
 * window that shows it already. */
export async function openProject(pid: string): Promise<void> {
  await answer(api.PUT("/api/projects/{pid}", { ...path(pid), body: { touch: true, origin: ORIGIN } }));
  if (otherTabsProjects.value.has(pid)) {
    post({ type: "velmora:focus-project-tab", projectId: pid, mode3d: false });
    return;
  }
  history.pushState(null, "", projectUrl(pid));
  dispatchEvent(new PopStateEvent("popstate"));
}

const reloadShown = () => {
  if (projects.value) void load().catch(() => undefined);
};
on("hello", () => {
  if (projects.value) void load().catch(() => undefined);
  if (trash.value) void loadTrash().catch(() => undefined);
});
on("project-open", reloadShown);
on("shared-doc", (e) => {
  if (e.mode === "canvas" || e.mode.startsWith("canvas~")) reloadShown();
});
