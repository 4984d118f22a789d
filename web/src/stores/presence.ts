// Who has which project open. This page tells the server the project its
// address opens (?project=<id>) with "client-project", at every greeting
// and whenever the address changes; the server tells every page whether a
// device other than this PC (the tablet) is connected and which projects
// it has open ("hello"'s ipadSync, then "ipad-sync").
import { signal } from "@preact/signals";
import { connected, on, send } from "../events/connection";

export interface TabletSync {
  online: boolean;
  projects: readonly string[];
}

/** The tablet's presence; offline until the first greeting says more. */
export const tablet = signal<TabletSync>({ online: false, projects: [] });

/** The project this page's address opens, or null. */
export function openedProject(): string | null {
  const id = new URLSearchParams(location.search).get("project")?.trim() ?? "";
  return id === "" ? null : id;
}

let reported: string | null = null;

function report(): void {
  reported = openedProject();
  send({ type: "client-project", projectId: reported });
}

on("hello", (e) => {
  tablet.value = e.ipadSync;
  report();
});
on("ipad-sync", (e) => {
  tablet.value = { online: e.online, projects: e.projects };
});
addEventListener("popstate", () => {
  if (connected.value && openedProject() !== reported) report();
});
