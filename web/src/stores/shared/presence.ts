// Who has which project open. This page tells the server the project its
// address opens (?project=<id>) with "client-project", at every greeting
// and whenever it changes; the server tells every page whether a
// device other than this PC (the tablet) is connected and which projects
// it has open ("hello"'s ipadSync, then "ipad-sync").
import { effect, signal } from "@preact/signals";
import { connected, on, send } from "../../events/connection";
import { project } from "./navigation";

export interface TabletSync {
  online: boolean;
  projects: readonly string[];
}

/** The tablet's presence; offline until the first greeting says more. */
export const tablet = signal<TabletSync>({ online: false, projects: [] });

// The project this page's address opens, or null.
const opened = () => project.peek()?.trim() || null;

let reported: string | null = null;

function report(): void {
  reported = opened();
  send({ type: "client-project", projectId: reported });
}

on("hello", (e) => {
  tablet.value = e.ipadSync;
  report();
});
on("ipad-sync", (e) => {
  tablet.value = { online: e.online, projects: e.projects };
});
effect(() => {
  const now = project.value?.trim() || null;
  if (connected.peek() && now !== reported) report();
});
