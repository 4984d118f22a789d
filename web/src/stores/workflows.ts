// The workflows a person can run (GET /api/workflows), taken afresh on
// every "hello" and whenever the engine comes or goes (built-in workflows
// are listed only while it is online).
import { effect, signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";
import { on } from "../events/connection";
import { engineOnline } from "./status";

export type WorkflowEntry = Ok<"/api/workflows", "get">["workflows"][number];

/** The list; null until first loaded. */
export const workflows = signal<WorkflowEntry[] | null>(null);

export async function load(): Promise<void> {
  workflows.value = (await answer(api.GET("/api/workflows"))).workflows;
}

on("hello", () => {
  if (workflows.value) void load().catch(() => undefined);
});
let seen: boolean | null = null;
effect(() => {
  const online = engineOnline.value;
  if (online === null || online === seen) return;
  const changed = seen !== null;
  seen = online;
  if (changed && workflows.peek()) void load().catch(() => undefined);
});
