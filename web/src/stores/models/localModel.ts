// The local vision-language model on the engine, which the LoRA captions
// and the prompt assistant both use: its readiness (GET /api/lora/local:
// the engine there, the model file downloaded, the nodes it needs) and its
// install, which queues the model file (the catalog store follows the
// download). Once loaded, it is taken afresh at each greeting, with the
// engine's state and when the download queue drains.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { loader } from "../shared/loadState";

export type Readiness = Ok<"/api/lora/local", "get">;

/** The download-queue group of the model's file. */
export const MODEL_GROUP = "lora-vl";

/** The model's readiness; null until first loaded. */
export const readiness = signal<Readiness | null>(null);
export const readinessLoad = loader(
  () => answer(api.GET("/api/lora/local")),
  (r) => {
    readiness.value = r;
  },
);

/** Queues the model's file; the answer is the readiness with its download. */
export async function installModel(): Promise<void> {
  readiness.value = await answer(api.POST("/api/lora/local/install"));
}

const again = () => {
  if (readinessLoad.state.peek().state !== "idle") void readinessLoad.run();
};
on("hello", again);
on("comfy", again);
on("model_download", (e) => {
  if (e.final) again();
});
