// Fast mode: its state (GET /api/fast), install by preset with the
// progress of "fast_download", warm-up, freeing the engine's memory and the
// settings; ideas (quick sketches of the canvas, each shown as its "idea"
// event comes, kept into the library on request) and the live brush (one
// frame at a time through POST /api/fast/live, the newest stroke taking
// the place of the one that waits).
import { computed, signal } from "@preact/signals";
import { answer, api, formBody, type Body, type Ok } from "../../api/client";
import type { ServerEventMap } from "../../api/events";
import { on } from "../../events/connection";
import { onFreeze } from "../../shell/freeze";
import { FrameQueue } from "./frameQueue";
import { loader } from "../shared/loadState";
import { isOpen, type Job } from "../generate/jobs";
import { reportFault } from "../shared/fault";

export type FastStatus = Ok<"/api/fast", "get">;
export type FastSettings = Body<"/api/fast/settings", "put">;
export type FastDownload = ServerEventMap["fast_download"]["downloads"][number];
export type LibraryItem = Ok<"/api/fast/idea/{idea_id}/keep", "post">;
export type PresetId = FastStatus["presets"][number]["id"];

export const MIN_IDEAS = 1;
export const MAX_IDEAS = 8;

/** The last state; null until first loaded. */
export const status = signal<FastStatus | null>(null);
/** The seconds of the last warm-up. */
export const warmedIn = signal<number | null>(null);

/** The state's load (its state, and `run` to take it afresh). */
export const statusLoad = loader(
  () => answer(api.GET("/api/fast")),
  (s) => {
    status.value = s;
  },
);

/** Starts installing `preset`'s missing files; "fast_download" follows. */
export async function install(preset: PresetId): Promise<void> {
  await answer(api.POST("/api/fast/install", { body: { preset } }));
}

export async function warmup(): Promise<void> {
  warmedIn.value = (await answer(api.POST("/api/fast/warmup"))).seconds;
}

export async function free(): Promise<void> {
  await answer(api.POST("/api/fast/free"));
}

export async function saveSettings(change: FastSettings): Promise<void> {
  status.value = await answer(api.PUT("/api/fast/settings", { body: change }));
}

on("fast_download", (e) => {
  const s = status.value;
  if (s) status.value = { ...s, downloads: e.downloads };
  // The last event of an installation: the files are in, the state is new.
  if (e.final) statusLoad.run().catch(reportFault);
});
on("hello", () => {
  if (statusLoad.state.peek().state !== "idle") statusLoad.run().catch(reportFault);
});

// --- ideas ---

/** The ideas job sent last, kept current by "job" events. */
export const ideaJob = signal<Job | null>(null);
/** Its ideas by id, in the order they came. */
export const ideas = signal<readonly string[]>([]);

export const ideaUrl = (id: string) => `/api/fast/idea/${encodeURIComponent(id)}`;
/** How many of the job's ideas are still to come. */
export const ideasToCome = computed(() => {
  const j = ideaJob.value;
  if (!j || !isOpen(j)) return 0;
  return Math.max(0, j.total - ideas.value.length);
});

/** Asks for `count` sketches of `frame` (the canvas) with `prompt`. */
export async function requestIdeas(prompt: string, count: number, frame: Blob, size: { width: number; height: number }): Promise<void> {
  const n = Math.min(MAX_IDEAS, Math.max(MIN_IDEAS, Math.round(count)));
  const body = { payload: { prompt, count: n, width: size.width, height: size.height }, image: frame };
  ideas.value = [];
  ideaJob.value = await answer(api.POST("/api/fast/idea", { body, bodySerializer: formBody }));
}

/** Keeps idea `id` as a library item, and gives the item. */
export function keepIdea(id: string): Promise<LibraryItem> {
  return answer(api.POST("/api/fast/idea/{idea_id}/keep", { params: { path: { idea_id: id } } }));
}

on("idea", (e) => {
  if (e.job_id === ideaJob.value?.id && !ideas.value.includes(e.id)) ideas.value = [...ideas.value, e.id];
});
on("job", (e) => {
  if (!e.job.ephemeral || e.job.id !== ideaJob.value?.id) return;
  ideaJob.value = e.job;
});

// --- the live brush ---

export interface LiveParams {
  prompt: string;
  strength: number;
  seed: number;
}
export interface LiveFrame {
  image: Blob;
  mask: Blob;
  params: LiveParams;
}
export type LiveAnswer = { kind: "picture"; picture: Blob; ms: number | null } | { kind: "superseded" };

/** Whether strokes are sent as live frames. */
export const liveOn = signal(false);
export const liveParams = signal<LiveParams>({ prompt: "", strength: 0.65, seed: 1 });
/** The engine's time of the last frame, from X-Live-Ms. */
export const liveMs = signal<number | null>(null);
/** True when the last answer was "superseded" (204). */
export const superseded = signal(false);
/** Why the last frame was refused (the server's words). */
export const liveRefusal = signal<string | null>(null);
/** True while a frame is on its way. */
export const liveBusy = signal(false);

/** Sends one frame; 204 means a newer frame (of any device) came first. */
export async function sendFrame(frame: LiveFrame): Promise<LiveAnswer> {
  const body = { image: frame.image, mask: frame.mask, payload: frame.params };
  const result = await api.POST("/api/fast/live", { body, bodySerializer: formBody, parseAs: "blob" });
  if (result.response.status === 204) return { kind: "superseded" };
  const picture = await answer(Promise.resolve(result));
  const ms = Number(result.response.headers.get("X-Live-Ms") ?? "");
  return { kind: "picture", picture, ms: Number.isFinite(ms) && ms > 0 ? ms : null };
}

/** The live brush's road: each stroke's frame goes through `queue`, and
 * `show` draws each picture answered in the live layer. */
export function liveBrush(show: (picture: Blob) => Promise<void>): FrameQueue<LiveFrame> {
  const queue: FrameQueue<LiveFrame> = new FrameQueue(
    async (frame) => {
      liveBusy.value = true;
      try {
        const got = await sendFrame(frame);
        liveRefusal.value = null;
        superseded.value = got.kind === "superseded";
        if (got.kind === "picture") {
          liveMs.value = got.ms;
          await show(got.picture);
        }
      } finally {
        liveBusy.value = false;
      }
    },
    (e) => {
      liveRefusal.value = e instanceof Error ? e.message : String(e);
    },
  );
  return queue;
}

onFreeze(() => {
  liveOn.value = false;
});
