// The model catalog sized to this PC: GET /api/catalog, with the download
// queue kept current by "model_download". To complete with the models
// screen: install, cancel, retry, clear, partial downloads, styles.
import { computed, signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";
import type { ServerEventMap } from "../api/events";
import { on } from "../events/connection";

export type Catalog = Ok<"/api/catalog", "get">;
export type Download = ServerEventMap["model_download"]["downloads"][number];

/** The catalog; null until first loaded. */
export const catalog = signal<Catalog | null>(null);
/** The download queue's entries, from the last "model_download". */
export const downloads = signal<Download[]>([]);
/** Bytes done and total of the unfinished downloads (for the status strip). */
export const downloading = computed(() => {
  const open = downloads.value.filter((d) => !d.finished && !d.error);
  if (open.length === 0) return null;
  return { count: open.length, done: open.reduce((s, d) => s + d.done, 0), total: open.reduce((s, d) => s + d.total, 0) };
});

export async function load(): Promise<void> {
  catalog.value = await answer(api.GET("/api/catalog"));
}

on("hello", () => {
  if (catalog.value) void load().catch(() => undefined);
});
on("model_download", (e) => {
  downloads.value = e.downloads;
});

/** Queues the files each preset still lacks (one preset a request); the
 * queue follows as "model_download" events. */
export async function install(presets: readonly { preset: string; variant?: string }[]): Promise<void> {
  for (const body of presets) downloads.value = (await answer(api.POST("/api/catalog/install", { body }))).downloads;
}
