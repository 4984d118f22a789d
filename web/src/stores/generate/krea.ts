// The Krea 2 creative controls of the form (creativity, three sliders,
// random mode: kept on this device) and its style references (at most
// two pictures with a strength each, not kept). A picture made while the
// engine had not loaded the Krea 2 node yet says so in its parameters
// ("krea_node_pending_restart"); the form then offers the engine restart,
// until the engine goes away to restart.
import { effect, signal } from "@preact/signals";
import { on } from "../../events/connection";
import { DEFAULT_KREA, MAX_STYLE_REFS, readKrea, STYLE_REF_STRENGTH, type KreaControls, type StyleRef } from "./generateExtras";
import { holdPicture, newKey } from "./controls";
import { opened } from "./form";

const KEPT = "velmora.krea";

function kept(): KreaControls {
  try {
    return readKrea(JSON.parse(localStorage.getItem(KEPT) ?? "null"));
  } catch {
    return DEFAULT_KREA;
  }
}

export const krea = signal<KreaControls>(kept());
export const styleRefs = signal<readonly StyleRef[]>([]);
/** True once a picture was made without the Krea 2 node the engine loads
 * only at its start. */
export const pendingRestart = signal(false);

export function setKrea(change: Partial<KreaControls>): void {
  krea.value = { ...krea.value, ...change };
  try {
    localStorage.setItem(KEPT, JSON.stringify(krea.value));
  } catch {
    // A full or refused storage keeps the controls for this page only.
  }
}

function release(list: readonly StyleRef[]): void {
  for (const r of list) if (r.picture) URL.revokeObjectURL(r.picture.url);
}

let shownWorkflow: string | null = null;
effect(() => {
  const id = opened.value?.detail.id ?? null;
  if (id === shownWorkflow) return;
  shownWorkflow = id;
  release(styleRefs.peek());
  styleRefs.value = [];
});

export function addStyleRef(): void {
  if (styleRefs.value.length >= MAX_STYLE_REFS) return;
  styleRefs.value = [...styleRefs.value, { key: newKey(), picture: null, strength: STYLE_REF_STRENGTH }];
}

export function removeStyleRef(key: number): void {
  release(styleRefs.value.filter((r) => r.key === key));
  styleRefs.value = styleRefs.value.filter((r) => r.key !== key);
}

export function setStyleRefStrength(key: number, strength: number): void {
  styleRefs.value = styleRefs.value.map((r) => (r.key === key ? { ...r, strength } : r));
}

/** Throws when `blob` is not a picture the browser can read. */
export async function setStyleRefPicture(key: number, blob: Blob | null): Promise<void> {
  const held = blob ? await holdPicture(blob) : null;
  styleRefs.value = styleRefs.value.map((r) => {
    if (r.key !== key) return r;
    release([r]);
    return { ...r, picture: held };
  });
}

on("item", (e) => {
  if (e.item.params.krea_node_pending_restart === true) pendingRestart.value = true;
});
on("comfy", (e) => {
  if (!e.online) pendingRestart.value = false;
});
