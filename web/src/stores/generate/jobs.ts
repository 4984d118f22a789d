// The jobs of this session: from "hello" (and GET /api/jobs when a screen
// opens), kept current by "job" events,
// with the live previews of "preview" events.
// Actions: generate (POST /api/generate, a multipart form) and cancel.
import { computed, signal } from "@preact/signals";
import { answer, api, formBody, type Ok } from "../../api/client";
import type { paths } from "../../api/schema";
import { on } from "../../events/connection";
import { onFreeze } from "../../shell/freeze";
import { loader } from "../shared/loadState";

export type Job = Ok<"/api/jobs", "get">["jobs"][number];
type GenerateForm = NonNullable<paths["/api/generate"]["post"]["requestBody"]>["content"]["multipart/form-data"];
/** The JSON part of a generate request. */
export type GeneratePayload = NonNullable<GenerateForm["payload"]>;
/** A generate request: its payload and its pictures by form part
 * ("image:<node>", "mask:<node>"). */
export interface GenerateRequest {
  payload: GeneratePayload;
  pictures: ReadonlyMap<string, Blob>;
}

/** Every job, newest first. */
export const jobs = signal<Job[]>([]);
/** The last preview of each running job, as a data URL. */
export const previews = signal<ReadonlyMap<string, string>>(new Map());
// A list answered after a "job" event came is older than the events: it is
// not taken (the events and the next "hello" keep the list).
let events = 0;
/** The list's load (the queue says "no jobs" only once it came). */
export const jobsLoad = loader(
  async () => {
    const before = events;
    return { list: (await answer(api.GET("/api/jobs"))).jobs, fresh: events === before };
  },
  ({ list, fresh }) => {
    if (fresh) jobs.value = list;
  },
);

/** What a card is named by: its prompt's first line, else its workflow. */
export function title(job: Job): string {
  const line = (job.prompt ?? "").split(/\r?\n/, 1)[0]?.trim() ?? "";
  return line || job.workflow || job.workflow_id;
}

/** What became of a job's runs: the pictures made, and the runs cancelled
 * and failed. A finished job with one picture is "done" however many of
 * its runs were cancelled, so this is read from the runs themselves. */
export function outcome(job: Job): { made: number; cancelled: number; failed: number } {
  const count = (status: Job["status"]) => job.runs.filter((r) => r.status === status).length;
  return { made: job.results.length, cancelled: count("cancelled"), failed: count("error") };
}

/** The state a card shows: a finished job with cancelled runs reads as
 * cancelled (with what it made beside it), not as done. */
export function shownStatus(job: Job): Job["status"] {
  return job.status === "done" && outcome(job).cancelled > 0 ? "cancelled" : job.status;
}

/** True while a job has runs still to go. */
export const isOpen = (j: Job): boolean => j.status === "pending" || j.status === "queued" || j.status === "running";

/** Jobs not finished yet. */
export const active = computed(() => jobs.value.filter(isOpen));

/** Starts a job; the answer (the new job) joins the list at once, its
 * changes follow as "job" events. Throws Refused or Unreachable. */
export async function generate(request: GenerateRequest): Promise<Job> {
  const body: GenerateForm = { ...Object.fromEntries(request.pictures), payload: request.payload };
  const job = await answer(api.POST("/api/generate", { body, bodySerializer: formBody }));
  if (!jobs.value.some((j) => j.id === job.id)) upsert(job);
  return job;
}

/** Cancels a job; the change comes back as a "job" event. */
export async function cancel(id: string): Promise<void> {
  upsert(await answer(api.POST("/api/jobs/{job_id}/cancel", { params: { path: { job_id: id } } })));
}

function upsert(job: Job): void {
  const rest = jobs.value.filter((j) => j.id !== job.id);
  jobs.value = jobs.value.some((j) => j.id === job.id) ? jobs.value.map((j) => (j.id === job.id ? job : j)) : [job, ...rest];
}

on("hello", (e) => {
  events++;
  jobs.value = e.jobs;
  previews.value = new Map();
});
on("job", (e) => {
  events++;
  upsert(e.job);
  if (e.job.status !== "running" && previews.value.has(e.job.id)) {
    const next = new Map(previews.value);
    next.delete(e.job.id);
    previews.value = next;
  }
});
// A frozen page lets go of the previews; the next "preview" events bring them.
onFreeze(() => {
  previews.value = new Map();
});
on("preview", (e) => {
  previews.value = new Map(previews.value).set(e.job_id, e.image);
});
