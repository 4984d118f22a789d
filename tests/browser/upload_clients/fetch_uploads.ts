// The three kinds of multipart upload, through openapi-fetch typed by
// openapi-typescript (with its documented transform that types binary parts
// as Blob): a generate request with its JSON payload and canvas picture,
// fast mode's ideas with their payload and frame, and LoRA pictures as
// files and library ids. The compiler checks every body against the
// description; nothing is cast.
import createClient from "openapi-fetch";
import type { paths } from "./api.js";

export interface Uploaded {
  ideas: number;
  sources: string[];
  /** The keys of the local caption model's downloads, typed as the queue's records. */
  queued: string[];
}

// A typed form as multipart parts: a Blob a file part, a list its part
// repeated, a text as it is, anything else JSON text.
function form(body: object): FormData {
  const out = new FormData();
  const add = (name: string, value: unknown) => {
    if (value instanceof Blob) out.append(name, value, `${name.replace(/\W/g, "_")}.png`);
    else if (typeof value === "string") out.append(name, value);
    else out.append(name, JSON.stringify(value));
  };
  for (const [name, value] of Object.entries(body)) {
    if (Array.isArray(value)) for (const item of value) add(name, item);
    else if (value !== undefined) add(name, value);
  }
  return out;
}

function failed(what: string, response: Response, error: unknown): Error {
  return new Error(`${what}: ${response.status} ${JSON.stringify(error)}`);
}

export async function upload(baseUrl: string, picture: Blob): Promise<Uploaded> {
  const api = createClient<paths>({ baseUrl });

  const started = await api.POST("/api/generate", {
    body: { payload: { workflow_id: "builtin:sdxl", values: { prompt: "a red fox", denoise: 1 }, count: 1 }, "image:canvas": picture },
    bodySerializer: form,
  });
  if (!started.data) throw failed("generate", started.response, started.error);
  let item: string | undefined;
  for (let i = 0; i < 600 && item === undefined; i++) {
    const jobs = await api.GET("/api/jobs");
    if (!jobs.data) throw failed("jobs", jobs.response, jobs.error);
    const job = jobs.data.jobs.find((j) => j.id === started.data.id);
    if (job?.status === "error" || job?.status === "cancelled") throw new Error(`job ${job.status}`);
    if (job?.status === "done") item = job.results[0];
    else await new Promise((r) => setTimeout(r, 100));
  }
  if (item === undefined) throw new Error("the job made no picture");

  const ideas = await api.POST("/api/fast/idea", {
    body: { payload: { prompt: "a kite", count: 2, width: 512, height: 512 }, image: picture },
    bodySerializer: form,
  });
  if (!ideas.data) throw failed("fast idea", ideas.response, ideas.error);

  const added = await api.POST("/api/lora/images", { body: { files: [picture], library_ids: [item] }, bodySerializer: form });
  if (!added.data) throw failed("lora images", added.response, added.error);
  const local = await api.GET("/api/lora/local");
  if (!local.data) throw failed("lora local", local.response, local.error);
  const queued: string[] = (local.data.downloads ?? []).map((d) => d.key);
  return { ideas: ideas.data.total, sources: added.data.images.map((i) => i.source), queued };
}
