// The pictures of the opened workflow's image slots, by slot key, and the
// mask painted over each. A slot without one is a blank canvas. Each
// slot's picture is kept across a reload (keptPictures.ts: a library
// picture by its id, a file as itself); its mask is not.
import { signal } from "@preact/signals";
import { Refused, Unreachable, answer, api } from "../../api/client";
import { keepPicture, keptPictures, type KeptPicture } from "./keptPictures";
import { forget } from "./formRefusals";
import type { Size } from "./formModel";
import type { ImageSlot } from "./workflowSchema";

/** A slot's picture, and the mask painted over it (white strokes on
 * transparency, at the picture's size; null when nothing is painted). */
export interface Picture {
  blob: Blob;
  url: string;
  width: number;
  height: number;
  mask: Blob | null;
}

export const pictures = signal<ReadonlyMap<string, Picture>>(new Map());

// The workflow whose slots these are: what is kept is kept under it.
let workflow: string | null = null;

// Keeping is a convenience: a full or refused storage only loses the copy.
function keep(slot: string, picture: KeptPicture | null): void {
  if (workflow) keepPicture(workflow, slot, picture).catch(() => undefined);
}

async function sizeOf(blob: Blob): Promise<Size> {
  const bitmap = await createImageBitmap(blob);
  const size = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  return size;
}

function put(key: string, blob: Blob, size: Size): void {
  const next = new Map(pictures.value);
  const old = next.get(key);
  if (old) URL.revokeObjectURL(old.url);
  next.set(key, { blob, url: URL.createObjectURL(blob), width: size.width, height: size.height, mask: null });
  pictures.value = next;
}

/** Puts a picture in a slot (its mask starts empty) and keeps it as
 * `kept` (the file itself unless told). Throws when the file is not a
 * picture the browser can read. */
export async function setPicture(slot: ImageSlot, blob: Blob, kept: KeptPicture = { file: blob }): Promise<void> {
  put(slot.key, blob, await sizeOf(blob));
  keep(slot.key, kept);
  forget(slot.key);
}

/** Puts library item `itemId`'s picture in a slot. */
export async function setPictureFromLibrary(slot: ImageSlot, itemId: string): Promise<void> {
  await setPicture(slot, await libraryPicture(itemId), { library: itemId });
}

const libraryPicture = (itemId: string): Promise<Blob> =>
  answer(api.GET("/api/library/{item_id}/image", { params: { path: { item_id: itemId } }, parseAs: "blob" }));

export function clearPicture(slot: ImageSlot): void {
  keep(slot.key, null);
  const next = new Map(pictures.value);
  const old = next.get(slot.key);
  if (!old) return;
  URL.revokeObjectURL(old.url);
  next.delete(slot.key);
  pictures.value = next;
}

export function setMask(slot: ImageSlot, mask: Blob | null): void {
  const p = pictures.value.get(slot.key);
  if (!p) return;
  pictures.value = new Map(pictures.value).set(slot.key, { ...p, mask });
}

/** The slots of workflow `id` as it opens: the last one's pictures let
 * go, and the pictures kept for these slots put back. A kept library
 * picture the library no longer has is forgotten; one that cannot be had
 * now (no connection) stays kept for the next time. */
export async function openPictures(id: string, slots: readonly ImageSlot[]): Promise<void> {
  for (const p of pictures.value.values()) URL.revokeObjectURL(p.url);
  pictures.value = new Map();
  workflow = id;
  const kept = await keptPictures(
    id,
    slots.map((s) => s.key),
  ).catch(() => new Map<string, KeptPicture>());
  for (const [slot, k] of kept) {
    let blob: Blob;
    try {
      blob = "file" in k ? k.file : await libraryPicture(k.library);
    } catch (e) {
      if (!(e instanceof Refused || e instanceof Unreachable)) throw e;
      if (e instanceof Refused && e.status === 404) keep(slot, null);
      continue;
    }
    if (workflow !== id) return;
    const size = await sizeOf(blob).catch(() => null);
    if (size && workflow === id && !pictures.value.has(slot)) put(slot, blob, size);
  }
}
