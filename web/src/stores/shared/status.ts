// The studio's status: GET /api/status, kept current by "hello", "comfy"
// and "comfy-setup". Actions: start or restart the managed engine.
import { computed, signal } from "@preact/signals";
import { answer, api, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { loader } from "./loadState";

export type Status = Ok<"/api/status", "get">;
export type Engine = Status["comfy"];
export type ManagedEngine = Engine["managed"];
export type EngineState = ManagedEngine["state"];

/** The last status; null until the first answer or "hello". */
export const status = signal<Status | null>(null);

/** The engine's connection, queue and managed-engine state. */
export const engine = computed(() => status.value?.comfy ?? null);
/** Whether the engine answers; null until the status is known. */
export const engineOnline = computed(() => engine.value?.online ?? null);

function patchEngine(change: (e: Engine) => Engine): void {
  const current = status.value;
  if (current) status.value = { ...current, comfy: change(current.comfy) };
}

/** The status's load ("hello" brings it too). */
export const statusLoad = loader(
  () => answer(api.GET("/api/status")),
  (next) => {
    status.value = next;
  },
);

/** Sets the status from an answer that carries it (e.g. PUT /api/settings). */
export function take(next: Status): void {
  status.value = next;
}

/** Starts the managed engine, or restarts it when it runs. The state that
 * follows comes as "comfy-setup" events. */
export async function restartEngine(): Promise<void> {
  await answer(api.POST("/api/launcher/engine-restart"));
}

on("hello", (e) => {
  status.value = e.status;
});
on("comfy", (e) => {
  patchEngine((c) => ({ ...c, online: e.online, queue: e.queue, previews: e.previews }));
});
on("comfy-setup", (e) => {
  patchEngine((c) => ({ ...c, managed: { ...c.managed, state: e.state, detail: e.detail, progress: e.progress ?? null } }));
});
