// This page as a tab of the studio window: "velmora:tab-ready" once
// loaded, "velmora:title" with the screen's title whenever it changes, and
// the shell's "velmora:freeze" and "velmora:tab-active" freeze and thaw
// the page; "velmora:open-projects" says which projects the other tabs
// show, and "velmora:focused-project" opens the project another tab asked
// for, in its canvas or its 3D view. Outside the shell it does nothing.
import { effect, signal, type ReadonlySignal } from "@preact/signals";
import { showProject } from "../stores/shared/navigation";
import { freeze, thaw } from "./freeze";
import { inShell, listen, post } from "./tab";

/** The projects the shell's other tabs have open. */
export const otherTabsProjects = signal<ReadonlySet<string>>(new Set());

/** Joins the tab shell, telling it `title` now and on every change. */
export function joinShell(title: ReadonlySignal<string>): void {
  if (!inShell) return;
  listen((message) => {
    if (message.type === "velmora:freeze") freeze("tab");
    else if (message.type === "velmora:open-projects") otherTabsProjects.value = new Set(message.otherProjectIds);
    else if (message.type === "velmora:focused-project") showProject(message.projectId, message.mode3d);
    else if (message.type === "velmora:tab-active") {
      if (message.active) thaw("tab");
      else freeze("tab");
    }
  });
  const ready = () => {
    post({ type: "velmora:tab-ready" });
    effect(() => post({ type: "velmora:title", title: title.value }));
  };
  if (document.readyState === "complete") ready();
  else addEventListener("load", ready, { once: true });
}
