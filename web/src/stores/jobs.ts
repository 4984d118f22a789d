// The jobs of this session: from "hello" (and GET /api/jobs), kept
// current by "job" events, with the live previews of "preview" events.
// To complete with the queue screen: generate, cancel.
import { computed, signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";
import { on } from "../events/connection";

export type Job = Ok<"/api/jobs", "get">["jobs"][number];

/** Every job, newest first. */
export const jobs = signal<Job[]>([]);
/** The last preview of each running job, as a data URL. */
export const previews = signal<ReadonlyMap<string, string>>(new Map());
/** Jobs not finished yet. */
export const active = computed(() => jobs.value.filter((j) => j.status === "pending" || j.status === "queued" || j.status === "running"));

export async function load(): Promise<void> {
  jobs.value = (await answer(api.GET("/api/jobs"))).jobs;
}

function upsert(job: Job): void {
  const rest = jobs.value.filter((j) => j.id !== job.id);
  jobs.value = jobs.value.some((j) => j.id === job.id) ? jobs.value.map((j) => (j.id === job.id ? job : j)) : [job, ...rest];
}

on("hello", (e) => {
  jobs.value = e.jobs;
  previews.value = new Map();
});
on("job", (e) => {
  upsert(e.job);
  if (e.job.status !== "running" && previews.value.has(e.job.id)) {
    const next = new Map(previews.value);
    next.delete(e.job.id);
    previews.value = next;
  }
});
on("preview", (e) => {
  previews.value = new Map(previews.value).set(e.job_id, e.image);
});
