// The same three uploads through the client @hey-api/openapi-ts makes from
// the description, with its own form serializer: nothing is cast.
import { client } from "./hey/client.gen.js";
import { fastIdeaApiFastIdeaPost, generateApiGeneratePost, listJobsApiJobsGet, loraImagesAddApiLoraImagesPost, loraLocalApiLoraLocalGet } from "./hey/sdk.gen.js";

export interface Uploaded {
  ideas: number;
  sources: string[];
  /** The keys of the local caption model's downloads, typed as the queue's records. */
  queued: string[];
}

function failed(what: string, response: Response | undefined, error: unknown): Error {
  return new Error(`${what}: ${response?.status ?? "no answer"} ${JSON.stringify(error)}`);
}

export async function upload(baseUrl: string, picture: Blob): Promise<Uploaded> {
  client.setConfig({ baseUrl });

  const started = await generateApiGeneratePost({
    body: { payload: { workflow_id: "builtin:sdxl", values: { prompt: "a red fox", denoise: 1 }, count: 1 }, "image:canvas": picture },
  });
  if (!started.data) throw failed("generate", started.response, started.error);
  const id = started.data.id;
  let item: string | undefined;
  for (let i = 0; i < 600 && item === undefined; i++) {
    const jobs = await listJobsApiJobsGet();
    if (!jobs.data) throw failed("jobs", jobs.response, jobs.error);
    const job = jobs.data.jobs.find((j) => j.id === id);
    if (job?.status === "error" || job?.status === "cancelled") throw new Error(`job ${job.status}`);
    if (job?.status === "done") item = job.results[0];
    else await new Promise((r) => setTimeout(r, 100));
  }
  if (item === undefined) throw new Error("the job made no picture");

  const ideas = await fastIdeaApiFastIdeaPost({ body: { payload: { prompt: "a kite", count: 2, width: 512, height: 512 }, image: picture } });
  if (!ideas.data) throw failed("fast idea", ideas.response, ideas.error);

  const added = await loraImagesAddApiLoraImagesPost({ body: { files: [picture], library_ids: [item] } });
  if (!added.data) throw failed("lora images", added.response, added.error);
  const local = await loraLocalApiLoraLocalGet();
  if (!local.data) throw failed("lora local", local.response, local.error);
  const queued: string[] = (local.data.downloads ?? []).map((d) => d.key);
  return { ideas: ideas.data.total, sources: added.data.images.map((i) => i.source), queued };
}
