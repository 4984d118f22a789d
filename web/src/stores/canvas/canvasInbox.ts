// "Open on canvas": a library picture on its way to a canvas, into a new
// project of the picture's size or into the project this page had open
// last, as a layer; also the 3D view's shot, into its project's canvas. The canvas side (screens/canvasAi) places it once that
// canvas is ready, and tells this store which project is open.
import { signal } from "@preact/signals";
import { answer, api } from "../../api/client";
import { showProject } from "../shared/navigation";
import { create } from "./projects";

export interface Delivery {
  pid: string;
  /** A library item's id, or the picture itself. */
  picture: string | Blob;
  layerName: string;
}
export interface OpenedProject {
  id: string;
  name: string;
}

const LAST = "velmora.canvas.last";

function remembered(): OpenedProject | null {
  try {
    const v: unknown = JSON.parse(sessionStorage.getItem(LAST) ?? "null");
    if (typeof v === "object" && v !== null && "id" in v && "name" in v && typeof v.id === "string" && typeof v.name === "string")
      return { id: v.id, name: v.name };
  } catch {
    // A damaged entry is no project.
  }
  return null;
}

/** The project this page had open last; null before any. */
export const lastProject = signal<OpenedProject | null>(remembered());
/** The picture waiting for its canvas. */
export const pending = signal<Delivery | null>(null);
/** Why the last picture could not be placed (the server's words). */
export const deliveryRefusal = signal<string | null>(null);

export function rememberProject(p: OpenedProject): void {
  lastProject.value = p;
  try {
    sessionStorage.setItem(LAST, JSON.stringify(p));
  } catch {
    // Without storage only this page remembers it.
  }
}

/** A new project of library item `itemId`'s size with its picture as a layer. */
export async function toNewProject(itemId: string, layerName: string, firstLayer: string): Promise<void> {
  const item = await answer(api.GET("/api/library/{item_id}", { params: { path: { item_id: itemId } } }));
  const pid = await create("", { width: item.width, height: item.height }, firstLayer);
  pending.value = { pid, picture: itemId, layerName };
  showProject(pid);
}

/** The picture (a library item's id, or the picture) as a layer of project `pid`. */
export function toProject(pid: string, picture: string | Blob, layerName: string): void {
  pending.value = { pid, picture, layerName };
  showProject(pid);
}

/** Takes the picture that waits for project `pid`, if any. */
export function take(pid: string): Delivery | null {
  const d = pending.value;
  if (!d || d.pid !== pid) return null;
  pending.value = null;
  deliveryRefusal.value = null;
  return d;
}
