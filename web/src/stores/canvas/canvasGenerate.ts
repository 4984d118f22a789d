// Generation from the canvas: the generate form (the same store as the
// generate screen) sent with the canvas in its image slot, the visible
// layers flattened at the frame's size, and the mask layer where it is
// painted; its denoise follows the canvas (1 while it is empty, the
// workflow's own value once it holds pixels). The results of the jobs
// sent from here come as "item" events into a strip over the canvas;
// each one chosen is placed as a new layer (one undo step), named from its
// prompt's first words and its seed. Every result stays in the library.
// While a job sent from here runs, its progress and preview stand over the
// canvas's frame, with its cancel.
import { computed, effect, signal } from "@preact/signals";
import { Refused, Unreachable } from "../../api/client";
import { on } from "../../events/connection";
import { t } from "../../i18n";
import { form, opened, setValue } from "../generate/form";
import { refusals } from "../generate/formRefusals";
import { cancel, isOpen, jobs, type Job } from "../generate/jobs";
import { submit } from "../generate/submit";
import type { Item } from "../library/library";
import * as canvas from "./canvas";
import { resultName } from "./resultName";

/** The results of the jobs sent from this canvas, oldest first. */
export const results = signal<readonly Item[]>([]);
/** The jobs sent from this canvas. */
const sent = signal<ReadonlySet<string>>(new Set());
/** The jobs sent from this canvas that still run, oldest first. */
export const running = computed(() => jobs.value.filter((j) => sent.value.has(j.id) && isOpen(j)).reverse());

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
  if (job) sent.value = new Set(sent.value).add(job.id);
  return job;
}

/** The name a result takes as a layer. */
export function nameOf(item: Item): string {
  return resultName(item.prompt, item.seed, t("canvasai.result"));
}

/** Places the results `chosen` on the canvas, each as a new layer, in the
 * strip's order, and takes them out of the strip; `keep` leaves the strip
 * open with the others, else it closes. */
export async function place(chosen: ReadonlySet<string>, keep: boolean): Promise<void> {
  for (const item of results.value.filter((i) => chosen.has(i.id))) {
    await canvas.addLibraryLayer(item.id, nameOf(item));
    results.value = results.value.filter((i) => i.id !== item.id);
  }
  if (!keep) results.value = [];
}

/** Empties the strip (the pictures stay in the library). */
export function dismiss(): void {
  results.value = [];
}

/** The server's words when it refused a cancel asked for from the canvas. */
export const cancelRefusal = signal<string | null>(null);

/** Cancels every job of this canvas that still runs (the button over the
 * frame, and Escape); false when none runs. A refusal is `cancelRefusal`;
 * an unreachable server is the shell's notice. */
export function cancelRunning(): boolean {
  const list = running.peek();
  cancelRefusal.value = null;
  for (const job of list)
    cancel(job.id).catch((e: unknown) => {
      if (e instanceof Refused) cancelRefusal.value = e.message;
      else if (!(e instanceof Unreachable)) throw e;
    });
  return list.length > 0;
}

// The strip belongs to the canvas it was made on, and takes the pictures
// of its jobs while it is open.
let shownFor: string | null = null;
canvas.whileOpen(() => {
  const id = canvas.project.peek()?.id ?? null;
  if (id !== shownFor) results.value = [];
  shownFor = id;
  return on("item", (e) => {
    const job = e.item.job_id;
    if (job !== null && sent.peek().has(job) && !results.value.some((i) => i.id === e.item.id)) results.value = [...results.value, e.item];
  });
});

// The denoise the canvas asks for: 1 over an empty canvas (nothing to keep),
// the workflow's own value over a painting. Set when a canvas opens, when
// a workflow opens beside it and when it turns from empty to painted or back.
let lastFor: string | null = null;
canvas.whileOpen(() => {
  lastFor = null;
  return effect(() => {
    const o = opened.value;
    const painted = canvas.hasPixels.value;
    const p = canvas.project.value;
    if (!o || !p || !form.peek()) return;
    const key = `${p.id}:${o.detail.id}:${painted}`;
    if (key === lastFor) return;
    lastFor = key;
    const own = o.schema.params.find((p) => p.key === "denoise");
    if (!own) return;
    setValue("denoise", painted && typeof own.value === "number" ? own.value : 1);
  });
});
