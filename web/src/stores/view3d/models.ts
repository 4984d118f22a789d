// The installed body models (GET /api/models3d) for the 3D view's picker,
// and each model's file and metadata as the view loads them.
import { signal } from "@preact/signals";
import { answer, api, Refused, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { readMeta, type ModelMeta } from "../../view3d/modelMeta";
import { loader } from "../shared/loadState";

export type Model3d = Ok<"/api/models3d", "get">["models"][number];

/** The models in the server's order (its groups: whole bodies first). */
export const models = signal<Model3d[]>([]);
/** The body-model folder the server reads. */
export const modelsDir = signal("");

export const modelsLoad = loader(
  () => answer(api.GET("/api/models3d")),
  (got) => {
    models.value = got.models;
    modelsDir.value = got.models_dir;
  },
);

/** The picker's groups, in the order the server gave the models. */
export function groups(list: readonly Model3d[]): { group: string; models: Model3d[] }[] {
  const out: { group: string; models: Model3d[] }[] = [];
  for (const m of list) {
    const last = out[out.length - 1];
    if (last?.group === m.group) last.models.push(m);
    else out.push({ group: m.group, models: [m] });
  }
  return out;
}

/** A body part (attached to a body), not a whole body. */
export const isPart = (m: Model3d) => m.part || ("bodyPart" in m && Boolean(m.bodyPart));

export const thumbUrl = (path: string) => `/api/models3d/thumb?path=${encodeURIComponent(path)}`;

const query = (path: string) => ({ params: { query: { path } } });

/** The model's GLB file. */
export const modelBytes = (path: string) => answer(api.GET("/api/models3d/file", { ...query(path), parseAs: "arrayBuffer" }));

/** The model's metadata; a model without a metadata file has none to read. */
export async function modelMeta(path: string): Promise<ModelMeta> {
  try {
    return readMeta(await answer(api.GET("/api/models3d/meta", query(path))));
  } catch (e) {
    if (e instanceof Refused && e.status === 404) return readMeta(null);
    throw e;
  }
}

on("hello", () => {
  if (modelsLoad.state.peek().state !== "idle") void modelsLoad.run();
});
