// The model catalog sized to this PC (GET /api/catalog: presets with their
// memory fit, recommendation, styles and install state, leftover partial
// downloads, the GPU), the download queue kept current by "model_download"
// (each event carries the whole list), and the SD 1.5 embeddings choice.
// Actions: install a preset or its styles, cancel, retry or clear
// downloads, resume or delete a leftover, save or install embeddings.
import { computed, signal } from "@preact/signals";
import { answer, api, type Body, type Ok } from "../../api/client";
import type { ServerEventMap } from "../../api/events";
import { on } from "../../events/connection";
import { loader } from "../shared/loadState";

export type Catalog = Ok<"/api/catalog", "get">;
export type Preset = Catalog["presets"][number];
export type Variant = Preset["variants"][number];
export type Partial = Catalog["partials"][number];
export type Download = ServerEventMap["model_download"]["downloads"][number];
export type Embeddings = Ok<"/api/embeddings", "get">;
export type InstallRequest = Body<"/api/catalog/install", "post">;

/** The catalog; null until first loaded. */
export const catalog = signal<Catalog | null>(null);
/** The download queue's entries, in the queue's order. */
export const downloads = signal<Download[]>([]);
/** The presets whose install this page asked for (their downloads follow
 * in `downloads`). */
export const asked = signal<ReadonlySet<string>>(new Set());
/** The embeddings choice and what is on offer; null until first loaded. */
export const embeddings = signal<Embeddings | null>(null);

const ACTIVE = new Set(["queued", "downloading"]);
/** True while the entry waits or transfers (it can be cancelled). */
export const isActive = (d: Download): boolean => ACTIVE.has(d.status);

/** Bytes done and total of the unfinished downloads (for the status strip). */
export const downloading = computed(() => {
  const open = downloads.value.filter(isActive);
  if (open.length === 0) return null;
  return { count: open.length, done: open.reduce((s, d) => s + d.done, 0), total: open.reduce((s, d) => s + d.total, 0) };
});

// The list comes from "model_download": every change of the queue sends
// one, in order, on the event channel. The queue routes answer the list
// too, but an answer can arrive after a later event, so it is not taken;
// nor is a catalog answer's list when an event came while it was read.
let events = 0;

/** The catalog's load. */
export const catalogLoad = loader(
  async () => {
    const before = events;
    return { next: await answer(api.GET("/api/catalog")), fresh: events === before };
  },
  ({ next, fresh }) => {
    catalog.value = next;
    if (fresh) downloads.value = next.downloads;
  },
);

/** The embeddings choice's load. */
export const embeddingsLoad = loader(
  () => answer(api.GET("/api/embeddings")),
  (next) => {
    embeddings.value = next;
  },
);

/** Queues the files each preset still lacks (one preset a request); the
 * queue follows as "model_download" events. */
export async function install(presets: readonly InstallRequest[]): Promise<void> {
  for (const body of presets) {
    await answer(api.POST("/api/catalog/install", { body }));
    asked.value = new Set([...asked.value, body.preset]);
  }
}

/** Queues the preset's style LoRAs named (all of them without names). */
export async function installStyles(preset: string, names?: string[]): Promise<void> {
  await answer(api.POST("/api/catalog/styles", { body: { preset, names } }));
}

/** Cancels one download, or every waiting and running one without a key. */
export async function cancel(key?: string): Promise<void> {
  await answer(api.POST("/api/downloads/cancel", { body: key === undefined ? {} : { key } }));
}

/** Drops the finished, failed and cancelled entries from the list. */
export async function clear(): Promise<void> {
  await answer(api.POST("/api/downloads/clear"));
}

/** Queues a catalog file again by its key; its transfer continues from
 * the partial file a stop left. Serves a failed or cancelled entry's
 * retry and a leftover's resume alike. */
export async function resume(key: string): Promise<void> {
  await answer(api.POST("/api/downloads/resume-part", { body: { key } }));
  await catalogLoad.run();
}

/** Deletes a leftover partial download; the catalog then lists it no more. */
export async function deletePart(key: string): Promise<void> {
  await answer(api.POST("/api/downloads/delete-part", { body: { key } }));
  await catalogLoad.run();
}

/** Stores the chosen embeddings (the server queues those not installed). */
export async function saveEmbeddings(choice: { selected: string[]; positive: string[] }): Promise<void> {
  embeddings.value = await answer(api.PUT("/api/embeddings", { body: choice }));
}

/** Queues the catalog embeddings with these ids. */
export async function installEmbeddings(keys: string[]): Promise<void> {
  await answer(api.POST("/api/embeddings/install", { body: { keys } }));
}

on("hello", () => {
  void catalogLoad.run();
});
on("model_download", (e) => {
  events++;
  downloads.value = e.downloads;
  // A drained queue has changed what is installed.
  if (e.final) {
    if (catalogLoad.state.peek().state !== "idle") void catalogLoad.run();
    if (embeddingsLoad.state.peek().state !== "idle") void embeddingsLoad.run();
  }
});
