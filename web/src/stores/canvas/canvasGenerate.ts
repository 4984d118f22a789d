// Generation from the canvas: the generate form (the same store as the
// generate screen) sent with the canvas in its image slot, the visible
// layers flattened at the frame's size, and the mask layer where it is
// painted; its denoise follows the canvas (1 while it is empty, the
// workflow's own value once it holds pixels). The results of the jobs
// sent from here come as "item" events into a strip over the canvas;
// choosing one places it as a new layer (one undo step). Every result stays
// in the library.
import { effect, signal } from "@preact/signals";
import { on } from "../../events/connection";
import * as canvas from "./canvas";
import { form, opened, setValue } from "../generate/form";
import { refusals } from "../generate/formRefusals";
import type { Job } from "../generate/jobs";
import type { Item } from "../library/library";
import { submit } from "../generate/submit";

/** The results of the jobs sent from this canvas, oldest first. */
export const results = signal<readonly Item[]>([]);
/** The jobs sent from this canvas. */
const sent = new Set<string>();

/** Sends the form with the canvas; null when it is refused (see `refusals`). */
export async function generateFromCanvas(): Promise<Job | null> {
  let image: Blob, mask: Blob | null;
  try {
    [image, mask] = await Promise.all([canvas.flattenPng(), canvas.maskPng()]);
  } catch (e) {
    // The canvas closed meanwhile: said where the form's refusals are.
    refusals.value = { fields: {}, general: e instanceof Error ? e.message : String(e) };
    return null;
  }
  const job = await submit({ image, mask });
  if (job) sent.add(job.id);
  return job;
}

/** Places a result on the canvas as a new layer. */
export function place(item: Item, name: string): Promise<void> {
  return canvas.addLibraryLayer(item.id, name);
}

/** Empties the strip (the pictures stay in the library). */
export function dismiss(): void {
  results.value = [];
}

// The strip belongs to the canvas it was made on.
let shownFor: string | null = null;
effect(() => {
  const id = canvas.project.value?.id ?? null;
  if (id === shownFor) return;
  shownFor = id;
  results.value = [];
});

on("item", (e) => {
  const job = e.item.job_id;
  if (job !== null && sent.has(job) && !results.value.some((i) => i.id === e.item.id)) results.value = [...results.value, e.item];
});

// The denoise the canvas asks for: 1 over an empty canvas (nothing to keep),
// the workflow's own value over a painting. Set when a canvas opens, when
// a workflow opens beside it and when it turns from empty to painted or back.
let lastFor: string | null = null;
effect(() => {
  const o = opened.value;
  const painted = canvas.hasPixels.value;
  const p = canvas.project.value;
  if (!p) lastFor = null;
  if (!o || !p || canvas.opening.state.value.state !== "ready" || !form.peek()) return;
  const key = `${p.id}:${o.detail.id}:${painted}`;
  if (key === lastFor) return;
  lastFor = key;
  const own = o.schema.params.find((p) => p.key === "denoise");
  if (!own) return;
  setValue("denoise", painted && typeof own.value === "number" ? own.value : 1);
});
