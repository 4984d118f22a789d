// Shows another screen: the shell follows the URL's ?view= on every
// history step, so a new entry and a popstate are all it takes.
export function showScreen(view: string): void {
  const url = new URL(location.href);
  if (url.searchParams.get("view") === view) return;
  url.searchParams.set("view", view);
  history.pushState(null, "", url);
  dispatchEvent(new PopStateEvent("popstate"));
}
