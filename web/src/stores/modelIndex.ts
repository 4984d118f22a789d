// The installed models: GET /api/model-index, loaded again when "models"
// says the index changed. To complete with the models screen: families,
// LoRA notes and previews, embeddings, delete and move.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";
import { on } from "../events/connection";

export type ModelIndex = Ok<"/api/model-index", "get">;

/** The index; null until first loaded. */
export const index = signal<ModelIndex | null>(null);

export async function load(): Promise<void> {
  index.value = await answer(api.GET("/api/model-index"));
}

const reload = () => {
  if (index.value) void load().catch(() => undefined);
};
on("hello", reload);
on("models", reload);
