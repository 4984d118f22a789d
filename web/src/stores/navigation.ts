// The screen shown: the URL's ?view=, one entry of the history per screen
// change. showScreen is the one way to change it (the navigation, "use
// again", a link to the queue); the back button follows the history.
import { signal } from "@preact/signals";

const viewOfUrl = () => new URLSearchParams(location.search).get("view") ?? "";

/** The URL's ?view= (the shell maps it to a screen). */
export const view = signal(viewOfUrl());
addEventListener("popstate", () => {
  view.value = viewOfUrl();
});

export function showScreen(name: string): void {
  if (name === view.value) return;
  const url = new URL(location.href);
  url.searchParams.set("view", name);
  history.pushState(null, "", url);
  view.value = name;
}
