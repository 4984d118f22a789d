// The screen shown: the URL's ?view=, or a project's canvas for
// ?project=<id>; one entry of the history per screen change. showScreen is
// the one way to change the view (the navigation, "use again", a link to
// the queue) and leaves the canvas, showProject the one way to open a
// canvas; the back button follows the history.
import { signal } from "@preact/signals";

const viewOfUrl = () => new URLSearchParams(location.search).get("view") ?? "";
const projectOfUrl = () => new URLSearchParams(location.search).get("project");

/** The URL's ?view= (the shell maps it to a screen). */
export const view = signal(viewOfUrl());
/** The URL's ?project=: the project whose canvas is shown, or null. */
export const project = signal(projectOfUrl());
addEventListener("popstate", () => {
  view.value = viewOfUrl();
  project.value = projectOfUrl();
});

export function showScreen(name: string): void {
  if (name === view.value && project.value === null) return;
  const url = new URL(location.href);
  url.searchParams.set("view", name);
  url.searchParams.delete("project");
  history.pushState(null, "", url);
  view.value = name;
  project.value = null;
}

export function showProject(pid: string): void {
  if (project.value === pid) return;
  const url = new URL(location.href);
  url.search = "";
  url.searchParams.set("project", pid);
  history.pushState(null, "", url);
  view.value = "";
  project.value = pid;
}
