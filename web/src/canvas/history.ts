// Steps on the document: applying one, its inverse, and the undo and redo
// lists in meta.history. Functions change the meta they are given.
import { HISTORY_KEEP, layerOf, leaves, newLayer, type Layer, type Meta, type Slot, type Step } from "./format";

/** Sets the slots `after` in `layer` (an empty key empties the slot). */
export function setSlots(layer: Layer, after: readonly Slot[]): void {
  const slots = new Map(layer.tiles);
  for (const [w, k] of after) {
    if (k === "") slots.delete(w);
    else slots.set(w, k);
  }
  layer.tiles = [...slots];
}

function clampIndex(i: number, length: number): number {
  return Math.max(0, Math.min(length, Math.round(i)));
}

/** Applies `step` to `meta`; false when it does not apply (its layer is gone,
 * or a layer to add is there already), and then nothing changed. */
export function apply(meta: Meta, step: Step): boolean {
  switch (step.t) {
    case "tiles": {
      const layer = layerOf(meta, step.layer);
      if (!layer) return false;
      setSlots(layer, step.after);
      return true;
    }
    case "group": {
      let any = false;
      for (const s of step.steps) any = apply(meta, s) || any;
      return any;
    }
    case "layer-add": {
      if (meta.layers.some((l) => l.id === step.layer)) return false;
      const kept = meta.history.layers.findIndex((l) => l.id === step.layer);
      const layer = kept >= 0 ? meta.history.layers.splice(kept, 1)[0] : undefined;
      meta.layers.splice(clampIndex(step.index, meta.layers.length), 0, { ...(layer ?? newLayer(step.layer, "")), ...step.props });
      return true;
    }
    case "layer-del": {
      const i = meta.layers.findIndex((l) => l.id === step.layer);
      if (i < 0 || meta.layers.length === 1) return false;
      const [layer] = meta.layers.splice(i, 1);
      if (!layer) return false;
      meta.history.layers = [...meta.history.layers.filter((l) => l.id !== layer.id), layer];
      return true;
    }
    case "layer-set": {
      const layer = layerOf(meta, step.layer);
      if (!layer) return false;
      Object.assign(layer, step.after);
      return true;
    }
    case "layer-move": {
      const i = meta.layers.findIndex((l) => l.id === step.layer);
      if (i < 0) return false;
      const [layer] = meta.layers.splice(i, 1);
      if (!layer) return false;
      meta.layers.splice(clampIndex(step.to, meta.layers.length), 0, layer);
      return true;
    }
  }
}

/** The step that undoes `step` (with the same id). */
export function invert(step: Step): Step {
  switch (step.t) {
    case "tiles":
      return { ...step, before: step.after, after: step.before };
    case "group":
      return { ...step, steps: [...step.steps].reverse().map(invert) };
    case "layer-add":
      return { ...step, t: "layer-del" };
    case "layer-del":
      return { ...step, t: "layer-add" };
    case "layer-set":
      return { ...step, before: step.after, after: step.before };
    case "layer-move":
      return { ...step, from: step.to, to: step.from };
  }
}

/** Keeps at most HISTORY_KEEP steps each way, and only the deleted layers
 * a kept step can bring back. */
export function trim(meta: Meta): void {
  const h = meta.history;
  if (h.undo.length > HISTORY_KEEP) h.undo = h.undo.slice(h.undo.length - HISTORY_KEEP);
  if (h.redo.length > HISTORY_KEEP) h.redo = h.redo.slice(h.redo.length - HISTORY_KEEP);
  const wanted = new Set<string>();
  for (const s of [...h.undo, ...h.redo]) for (const leaf of leaves(s)) if (leaf.t === "layer-add" || leaf.t === "layer-del") wanted.add(leaf.layer);
  const live = new Set(meta.layers.map((l) => l.id));
  h.layers = h.layers.filter((l) => wanted.has(l.id) && !live.has(l.id));
}

/** Applies a new step and records it; false when it did not apply. */
export function commit(meta: Meta, step: Step): boolean {
  if (!apply(meta, step)) return false;
  meta.history.undo.push(step);
  meta.history.redo = [];
  trim(meta);
  return true;
}

/** Undoes the step `id` (the last one when omitted); the step undone, or
 * null when there is none. */
export function undo(meta: Meta, id?: string): Step | null {
  const list = meta.history.undo;
  const i = id === undefined ? list.length - 1 : list.findIndex((s) => s.id === id);
  const step = list[i];
  if (i < 0 || !step) return null;
  list.splice(i, 1);
  apply(meta, invert(step));
  meta.history.redo.push(step);
  trim(meta);
  return step;
}

/** Redoes the step `id` (the last undone when omitted); the step, or null. */
export function redo(meta: Meta, id?: string): Step | null {
  const list = meta.history.redo;
  const i = id === undefined ? list.length - 1 : list.findIndex((s) => s.id === id);
  const step = list[i];
  if (i < 0 || !step) return null;
  list.splice(i, 1);
  apply(meta, step);
  meta.history.undo.push(step);
  trim(meta);
  return step;
}

/** The step of id `id` anywhere in the history. */
export function known(meta: Meta, id: string): boolean {
  return meta.history.undo.some((s) => s.id === id) || meta.history.redo.some((s) => s.id === id);
}
