// The installed models: GET /api/model-index (main models, text encoders
// and VAEs, other files, LoRAs, the families, the storage), loaded again
// when "models" says the index changed. Actions: rescan, set a file's
// family, and a LoRA's note and preview picture.
import { signal } from "@preact/signals";
import { answer, api, type Body, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { loader } from "../shared/loadState";

export type ModelIndex = Ok<"/api/model-index", "get">;
export type ModelRecord = ModelIndex["models"][number];
export type Family = NonNullable<Body<"/api/model-index/family", "put">["family"]>;

/** The index; null until first loaded. */
export const index = signal<ModelIndex | null>(null);
/** How often each LoRA's preview was replaced here, so its picture's
 * address changes with it (the server lets browsers keep it an hour). */
export const previewVersions = signal<ReadonlyMap<string, number>>(new Map());

/** The index's load. */
export const indexLoad = loader(
  () => answer(api.GET("/api/model-index")),
  (next) => {
    index.value = next;
  },
);

/** Scans the engine's model folders again. */
export async function refresh(): Promise<void> {
  index.value = await answer(api.POST("/api/model-index/refresh"));
}

/** True when `id` is one of the index's families. */
export function isFamily(id: string): id is Family {
  return id === "" || Object.hasOwn(index.value?.families ?? {}, id);
}

/** Sets the family of the file with model key `key` ("folder/name"); the
 * empty family clears the choice. */
export async function setFamily(key: string, family: Family): Promise<void> {
  index.value = await answer(api.PUT("/api/model-index/family", { body: { key, family } }));
}

// A LoRA route answers the one record it changed.
function replaceLora(record: ModelRecord): void {
  const current = index.value;
  if (current) index.value = { ...current, loras: current.loras.map((l) => (l.name === record.name ? record : l)) };
}

/** Stores a LoRA's trigger words and description. */
export async function saveNote(name: string, triggers: string[], description: string): Promise<void> {
  replaceLora(await answer(api.PUT("/api/loras/note", { body: { name, triggers, description } })));
}

/** Stores `picture` as the LoRA's preview (the server shrinks it to 768 px). */
export async function setPreview(name: string, picture: Blob): Promise<void> {
  // The typed body names the picture as text; the bytes go as they are.
  const record = await answer(
    api.PUT("/api/loras/preview", {
      params: { query: { name } },
      body: "",
      bodySerializer: () => picture,
      headers: { "Content-Type": picture.type || "application/octet-stream" },
    }),
  );
  previewVersions.value = new Map(previewVersions.value).set(name, (previewVersions.value.get(name) ?? 0) + 1);
  replaceLora(record);
}

/** The address of a LoRA's preview picture. */
export function previewUrl(name: string): string {
  const query = new URLSearchParams({ name });
  const version = previewVersions.value.get(name);
  if (version) query.set("v", String(version));
  return `/api/loras/preview?${query}`;
}

const reload = () => {
  if (indexLoad.state.peek().state !== "idle") void indexLoad.run();
};
on("hello", reload);
on("models", reload);
