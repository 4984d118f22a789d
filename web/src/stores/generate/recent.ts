// The newest pictures the studio made (GET /api/library: generations,
// newest first) for the results strip beside the generate form. They are
// the library's, so they are there again after a reload; "item",
// "item_updated" and "item_deleted" keep them current, "hello" takes them
// afresh. Which one stands large beside the form is chosen here too.
import { computed, signal } from "@preact/signals";
import { answer, api } from "../../api/client";
import { on } from "../../events/connection";
import { jobs } from "./jobs";
import type { Item } from "../library/library";
import { loader } from "../shared/loadState";
import { lastJob } from "./submit";

/** How many of the newest pictures the strip holds. */
export const RECENT = 24;

/** The newest generations, newest first; null until first loaded. */
export const recent = signal<Item[] | null>(null);

/** Their load; a refusal is kept in its state for the strip to show. */
export const recentLoad = loader(
  async () => (await answer(api.GET("/api/library", { params: { query: { limit: RECENT, kind: "generation" } } }))).items,
  (items) => {
    recent.value = items;
  },
);

// The picture chosen from the strip, for as long as no newer job is sent.
const chosen = signal<{ id: string; job: string | null } | null>(null);

/** Shows picture `id` large, until the next job is sent. */
export function choose(id: string): void {
  chosen.value = { id, job: lastJob.value };
}

/** The job followed beside the form: the last one sent from it. */
export const followed = computed(() => jobs.value.find((j) => j.id === lastJob.value) ?? null);

/** The picture chosen since the last job was sent, if any. */
const chosenNow = computed(() => {
  const c = chosen.value;
  return c && c.job === lastJob.value ? c.id : null;
});

/** The picture shown large: the one chosen, else the followed job's only
 * one, else (no job followed) the newest. A job that made none, or several
 * (shown as its batch), shows none large. */
export const shown = computed<Item | null>(() => {
  const list = recent.value ?? [];
  const job = followed.value;
  const id = chosenNow.value ?? (job ? (job.results.length === 1 ? job.results[0] : undefined) : list[0]?.id);
  return list.find((i) => i.id === id) ?? null;
});

/** One picture of a batch with the seed its run was made with. */
export interface BatchPicture {
  id: string;
  seed: number | null;
}

/** The followed job's pictures with their seeds, while it made several and
 * none was chosen since; empty otherwise. */
export const batch = computed<BatchPicture[]>(() => {
  const job = followed.value;
  if (!job || chosenNow.value !== null || job.results.length < 2) return [];
  return job.runs.flatMap((r) => r.results.map((id) => ({ id, seed: r.seed })));
});

on("hello", () => {
  if (recent.value) void recentLoad.run();
});
on("item", (e) => {
  const list = recent.value;
  if (!list || e.item.kind !== "generation" || list.some((i) => i.id === e.item.id)) return;
  recent.value = [e.item, ...list].sort((a, b) => b.created - a.created).slice(0, RECENT);
});
on("item_updated", (e) => {
  if (recent.value) recent.value = recent.value.map((i) => (i.id === e.item.id ? e.item : i));
});
on("item_deleted", (e) => {
  if (recent.value) recent.value = recent.value.filter((i) => i.id !== e.id);
});
