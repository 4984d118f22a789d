// The workflows a person can run (GET /api/workflows), taken afresh on
// every "hello" and whenever the engine comes or goes (built-in workflows
// are listed only while it is online).
import { effect, signal } from "@preact/signals";
import { answer, api, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { loader } from "../shared/loadState";
import { engineOnline } from "../shared/status";

export type WorkflowEntry = Ok<"/api/workflows", "get">["workflows"][number];

/** The list; empty until first loaded (see `listLoad`). */
export const workflows = signal<WorkflowEntry[]>([]);

/** The list's load (its state, and `run` to load it). */
export const listLoad = loader(
  async () => (await answer(api.GET("/api/workflows"))).workflows,
  (list) => {
    workflows.value = list;
  },
);

const reload = () => {
  if (listLoad.state.peek().state !== "idle") void listLoad.run();
};
on("hello", reload);
let seen: boolean | null = null;
effect(() => {
  const online = engineOnline.value;
  if (online === null || online === seen) return;
  const changed = seen !== null;
  seen = online;
  if (changed) reload();
});
