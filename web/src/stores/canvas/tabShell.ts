// The studio window's tab shell is told the open project, its name and
// address whenever one opens or is renamed, and that the canvas was left
// (a state without a project) when the telling stops.
import { effect, type ReadonlySignal } from "@preact/signals";
import { post } from "../../shell/tab";
import type { Project } from "./projects";

/** Tells the shell about `project` while it changes; the answer stops. */
export function tellTabShell(project: ReadonlySignal<Project | null>): () => void {
  let told: string | null = null;
  const tell = (p: Project | null) => {
    const now = p ? `${p.id}\n${p.name}` : null;
    if (now === told) return;
    told = now;
    post(p ? { type: "velmora:tab-state", projectId: p.id, title: p.name, url: location.href } : { type: "velmora:tab-state", url: location.href });
  };
  const stop = effect(() => tell(project.value));
  return () => {
    stop();
    tell(null);
  };
}
