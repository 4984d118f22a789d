// The control units of the opened built-in workflow, from its kit record
// (`schema.control`: the kit's types, files, missing engine nodes and
// preprocessors with their install state). Each unit has a type, a picture
// (a file, a library item or the project canvas beside the form), its
// preprocessor with a preview of the map it makes, strength, start and end.
// Pictures are not kept: a workflow opened again starts without units.
// Actions: the preview (POST /api/control/preview, answered from the
// server's cache when it made that map before), and installs of the kit's
// files and of a preprocessor's weights, whose downloads the catalog store
// follows.
import { computed, effect, signal } from "@preact/signals";
import { answer, api } from "../../api/client";
import { ownWords } from "../../i18n";
import { downloads } from "../models/catalog";
import { newUnit, type ControlUnit, type HeldPicture } from "./generateExtras";
import { opened } from "./form";
import type { Schema } from "./workflowSchema";

export type Kit = NonNullable<Schema["control"]>;
export type KitType = Kit["types"][number];
export type PreprocessorOption = Kit["preprocessor_options"][string][number];

/** The map a preprocessor made of a unit's picture, and whether the
 * server's cache gave it. */
export interface Preview {
  image: string;
  cached: boolean;
}

/** The opened workflow's kit; null when it has none (not a built-in
 * preset, or a family without controls). */
export const kit = computed<Kit | null>(() => opened.value?.schema.control ?? null);
export const units = signal<readonly ControlUnit[]>([]);
/** The last preview of each unit, by its key; a change of the unit's
 * picture, type or preprocessor drops it. */
export const previews = signal<ReadonlyMap<number, Preview>>(new Map());
/** The picture of the project canvas the form stands beside; null when
 * there is none. The canvas fills it in. */
export const canvasPictureSource = signal<(() => Promise<Blob>) | null>(null);

let nextKey = 1;
/** A key for a new unit or style reference of the form. */
export const newKey = () => nextKey++;

/** A picture the page holds, once the browser could read it as one.
 * Throws when it is not a picture. */
export async function holdPicture(blob: Blob): Promise<HeldPicture> {
  const bitmap = await createImageBitmap(blob);
  bitmap.close();
  return { blob, url: URL.createObjectURL(blob) };
}

/** Library item `itemId`'s picture. */
export const libraryPicture = (itemId: string) => answer(api.GET("/api/library/{item_id}/image", { params: { path: { item_id: itemId } }, parseAs: "blob" }));

/** The canvas's picture; throws when no canvas stands beside the form. */
export async function canvasPicture(): Promise<Blob> {
  const source = canvasPictureSource.value;
  if (!source) throw new Error("no canvas beside the form");
  return source();
}

function release(list: readonly ControlUnit[]): void {
  for (const u of list) if (u.picture) URL.revokeObjectURL(u.picture.url);
}

// Another workflow starts without units.
let shownWorkflow: string | null = null;
effect(() => {
  const id = opened.value?.detail.id ?? null;
  if (id === shownWorkflow) return;
  shownWorkflow = id;
  release(units.peek());
  units.value = [];
  previews.value = new Map();
});

/** Adds a unit of the kit's first type. */
export function addUnit(): void {
  const k = kit.value;
  const first = k?.types[0];
  if (!k || !first) return;
  units.value = [...units.value, newUnit(newKey(), first.id, k.strength)];
}

/** Adds a unit of `type` holding `blob` as its map, which needs no
 * preprocessor; false when the opened workflow's kit has no such type.
 * Throws when `blob` is not a picture. */
export async function addMapUnit(type: string, blob: Blob): Promise<boolean> {
  const k = kit.value;
  if (!k?.types.some((x) => x.id === type)) return false;
  const picture = await holdPicture(blob);
  units.value = [...units.value, { ...newUnit(newKey(), type, k.strength), picture, preprocess: false }];
  return true;
}

export function removeUnit(key: number): void {
  release(units.value.filter((u) => u.key === key));
  units.value = units.value.filter((u) => u.key !== key);
  dropPreview(key);
}

function dropPreview(key: number): void {
  if (!previews.value.has(key)) return;
  const next = new Map(previews.value);
  next.delete(key);
  previews.value = next;
}

/** Changes a unit; a new type starts from its default preprocessor. */
export function updateUnit(key: number, change: Partial<Omit<ControlUnit, "key" | "picture">>): void {
  const mapChanges = change.type !== undefined || change.preprocessor !== undefined || change.preprocess !== undefined;
  units.value = units.value.map((u) => {
    if (u.key !== key) return u;
    const next = { ...u, ...change };
    if (change.type !== undefined && change.type !== u.type && change.preprocessor === undefined) next.preprocessor = null;
    return next;
  });
  if (mapChanges) dropPreview(key);
}

/** Gives a unit its picture (null takes it away). Throws when `blob` is
 * not a picture the browser can read. */
export async function setUnitPicture(key: number, blob: Blob | null): Promise<void> {
  const held = blob ? await holdPicture(blob) : null;
  units.value = units.value.map((u) => {
    if (u.key !== key) return u;
    release([u]);
    return { ...u, picture: held };
  });
  dropPreview(key);
}

function dataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(blob);
  });
}

/** Runs the unit's preprocessor on its picture and keeps the map it made.
 * Throws Refused (the engine offline, no preprocessor for the type, its
 * weights failing to download) or Unreachable. */
export async function preview(key: number): Promise<void> {
  const u = units.value.find((x) => x.key === key);
  if (!u?.picture) return;
  const body = { image_data: await dataUrl(u.picture.blob), type: u.type, ...(u.preprocessor ? { preprocessor: u.preprocessor } : {}) };
  const got = await answer(api.POST("/api/control/preview", { body }));
  // Only while the unit still shows what was previewed.
  const now = units.value.find((x) => x.key === key);
  if (now?.picture !== u.picture || now.type !== u.type || now.preprocessor !== u.preprocessor) return;
  previews.value = new Map(previews.value).set(key, { image: got.image, cached: got.cached === true });
}

/** Queues the kit's files the engine lacks for `types` (all of the kit's
 * without). */
export async function installKit(types?: string[]): Promise<void> {
  const preset = opened.value?.schema.preset?.id;
  if (!preset) return;
  await answer(api.POST("/api/control/install", { body: { preset, ...(types ? { types } : {}) } }));
}

/** Queues the weight files a preprocessor still lacks. */
export async function installPreprocessor(preprocessor: string): Promise<void> {
  await answer(api.POST("/api/control/install-preprocessor", { body: { preprocessor } }));
}

/** The download-queue groups of this kit's files and of a preprocessor. */
/** The kit's note in the page's words, by its preset's id. */
export const kitNote = computed(() => {
  const note = kit.value?.note;
  return note ? ownWords(`data.control_note.${opened.value?.schema.preset?.id ?? ""}`, note) : "";
});
export const kitGroup = computed(() => (opened.value?.schema.preset ? `control:${opened.value.schema.preset.family}` : null));
export const preprocessorGroup = (cls: string) => `preprocessor:${cls}`;

/** A kit file is there when the kit record says so, or once its download
 * finished (the record is read when the workflow opens). */
export const fileThere = (f: { name: string; folder: string; installed: boolean }) =>
  f.installed || downloads.value.some((d) => d.key === `${f.folder}/${f.name}` && d.status === "done");

/** A preprocessor's weights are there when the kit record says so, or once
 * every download asked for it finished. */
export function preprocessorThere(o: PreprocessorOption): boolean {
  if (o.installed) return true;
  const asked = downloads.value.filter((d) => d.group === preprocessorGroup(o.id));
  return asked.length > 0 && asked.every((d) => d.status === "done");
}
