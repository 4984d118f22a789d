// The screen shown: the URL's ?view=, or a project for ?project=<id>, in
// its canvas or, with &mode=3d, its 3D view (&work=<key> names the work to
// show); one entry of the history per screen change. showScreen is the one
// way to change the view (the navigation, "use again", a link to the
// queue) and leaves the project, showProject the one way to open a project
// or change its mode; the back button follows the history.
import { signal } from "@preact/signals";

const viewOfUrl = () => new URLSearchParams(location.search).get("view") ?? "";
const projectOfUrl = () => new URLSearchParams(location.search).get("project");
const mode3dOfUrl = () => new URLSearchParams(location.search).get("mode") === "3d";

/** The URL's ?view= (the shell maps it to a screen). */
export const view = signal(viewOfUrl());
/** The URL's ?project=: the project whose canvas is shown, or null. */
export const project = signal(projectOfUrl());
/** The URL's ?mode=3d: the project's 3D view instead of its canvas. */
export const mode3d = signal(mode3dOfUrl());
addEventListener("popstate", () => {
  view.value = viewOfUrl();
  project.value = projectOfUrl();
  mode3d.value = mode3dOfUrl();
});

export function showScreen(name: string): void {
  if (name === view.value && project.value === null) return;
  const url = new URL(location.href);
  url.searchParams.set("view", name);
  url.searchParams.delete("project");
  history.pushState(null, "", url);
  view.value = name;
  project.value = null;
  mode3d.value = false;
}

/** Opens project `pid` in its canvas, or in its 3D view showing `work`. */
export function showProject(pid: string, in3d = false, work: string | null = null): void {
  const url = new URL(location.href);
  if (project.value === pid && mode3d.value === in3d && (work === null || url.searchParams.get("work") === work)) return;
  url.search = "";
  url.searchParams.set("project", pid);
  if (in3d) url.searchParams.set("mode", "3d");
  if (in3d && work !== null) url.searchParams.set("work", work);
  history.pushState(null, "", url);
  view.value = "";
  project.value = pid;
  mode3d.value = in3d;
}
