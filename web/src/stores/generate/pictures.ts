// The pictures of the opened workflow's image slots, by slot key, and the
// mask painted over each. A slot without one is a blank canvas. Pictures
// are not kept when the page goes.
import { signal } from "@preact/signals";
import { answer, api } from "../../api/client";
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

async function sizeOf(blob: Blob): Promise<Size> {
  const bitmap = await createImageBitmap(blob);
  const size = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  return size;
}

/** Puts a picture in a slot (its mask starts empty). Throws when the file
 * is not a picture the browser can read. */
export async function setPicture(slot: ImageSlot, blob: Blob): Promise<void> {
  const { width, height } = await sizeOf(blob);
  const next = new Map(pictures.value);
  const old = next.get(slot.key);
  if (old) URL.revokeObjectURL(old.url);
  next.set(slot.key, { blob, url: URL.createObjectURL(blob), width, height, mask: null });
  pictures.value = next;
  forget(slot.key);
}

/** Puts library item `itemId`'s picture in a slot. */
export async function setPictureFromLibrary(slot: ImageSlot, itemId: string): Promise<void> {
  const blob = await answer(api.GET("/api/library/{item_id}/image", { params: { path: { item_id: itemId } }, parseAs: "blob" }));
  await setPicture(slot, blob);
}

export function clearPicture(slot: ImageSlot): void {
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

/** Lets go of every slot's picture (another workflow opens). */
export function dropPictures(): void {
  for (const p of pictures.value.values()) URL.revokeObjectURL(p.url);
  pictures.value = new Map();
}
