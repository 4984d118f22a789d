// One picture made through a client typed from the server's own API
// description: the workflows, one workflow's form, a generate request with
// its canvas picture, the job followed until it is done, and the library
// item it made. Every request and answer is checked by the compiler against
// the description's types.
import createClient from "openapi-fetch";
import type { paths } from "./api.js";

type Item = paths["/api/library/{item_id}"]["get"]["responses"]["200"]["content"]["application/json"];
type Job = paths["/api/jobs"]["get"]["responses"]["200"]["content"]["application/json"]["jobs"][number];

const WORKFLOW = "builtin:sdxl";

function failed(what: string, response: Response, error: unknown): Error {
  return new Error(`${what}: ${response.status} ${JSON.stringify(error)}`);
}

async function finished(api: ReturnType<typeof createClient<paths>>, id: string): Promise<Job> {
  for (let i = 0; i < 600; i++) {
    const { data, error, response } = await api.GET("/api/jobs");
    if (!data) throw failed("jobs", response, error);
    const job = data.jobs.find((j) => j.id === id);
    if (job?.status === "done") return job;
    if (job?.status === "error" || job?.status === "cancelled") throw new Error(`job ${job.status}: ${job.error}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`job ${id} did not finish`);
}

export async function makePicture(baseUrl: string, canvas: Blob, prompt: string): Promise<Item> {
  const api = createClient<paths>({ baseUrl });

  const listed = await api.GET("/api/workflows");
  if (!listed.data) throw failed("workflows", listed.response, listed.error);
  const workflow = listed.data.workflows.find((w) => w.id === WORKFLOW && w.ready === true);
  if (!workflow) throw new Error(`${WORKFLOW} is not ready`);

  const form = await api.GET("/api/workflow", { params: { query: { id: workflow.id } } });
  if (!form.data) throw failed("workflow", form.response, form.error);
  const params = form.data.schema["params"];
  const keys = Array.isArray(params) ? params.map((p: { key?: unknown }) => p.key) : [];
  if (!keys.includes("prompt")) throw new Error(`${workflow.id} has no prompt: ${keys.join(", ")}`);

  // The form as typed: the JSON payload and a picture for each image slot.
  const parts: { [part: `image:${string}`]: Blob } = {};
  for (const slot of form.data.schema.images) parts[`image:${slot.node}`] = canvas;
  const body = { ...parts, payload: { workflow_id: workflow.id, values: { prompt, denoise: 1 }, count: 1 } };
  const started = await api.POST("/api/generate", {
    body,
    bodySerializer(typed) {
      const sent = new FormData();
      for (const [name, value] of Object.entries(typed))
        if (value instanceof Blob) sent.append(name, value, `${name.replace(/\W/g, "_")}.png`);
        else if (value !== undefined) sent.append(name, JSON.stringify(value));
      return sent;
    },
  });
  if (!started.data) throw failed("generate", started.response, started.error);

  const job = await finished(api, started.data.id);
  const itemId = job.results[0];
  if (itemId === undefined) throw new Error(`job ${job.id} made no picture`);
  const item = await api.GET("/api/library/{item_id}", { params: { path: { item_id: itemId } } });
  if (!item.data) throw failed("library item", item.response, item.error);
  return item.data;
}
