// Unsaved work on top of another record: after a stale answer, or when
// another device saved, the page takes the server's record and replays its
// own unsaved actions on it. A stroke replaces the slots it touched; where
// such a slot changed meanwhile (the other device painted the same tile)
// the tile is merged pixel by pixel, so that neither stroke is lost.
import { cloneMeta, layerOf, type Meta, type Slot, type Step } from "./format";
import { apply, invert, known, trim } from "./history";

/** One unsaved action of the page, in the order it was made. */
export type Action = { kind: "do"; step: Step } | { kind: "undo"; id: string } | { kind: "redo"; id: string };

/** The key of the tile that holds `ours`' change from `base` over `theirs`
 * ("" is the blank tile, for each of them and for the answer). */
export type TileMerge = (base: string, ours: string, theirs: string) => Promise<string>;

/** `step` made to fit `meta`: each slot whose tile is no longer the step's
 * `before` gets the merge of the change over what is there now. */
export async function fit(meta: Meta, step: Step, merge: TileMerge): Promise<Step> {
  if (step.t === "group") {
    const steps: Step[] = [];
    // Each part is fitted to the meta as the parts before it left it.
    const scratch = cloneMeta(meta);
    for (const s of step.steps) {
      const f = await fit(scratch, s, merge);
      apply(scratch, f);
      steps.push(f);
    }
    return { ...step, steps };
  }
  if (step.t !== "tiles") return step;
  const layer = layerOf(meta, step.layer);
  if (!layer) return step;
  const now = new Map(layer.tiles);
  const was = new Map(step.before);
  const before: Slot[] = [];
  const after: Slot[] = [];
  for (const [w, ours] of step.after) {
    const base = was.get(w) ?? "";
    const theirs = now.get(w) ?? "";
    before.push([w, theirs]);
    after.push([w, theirs === base ? ours : await merge(base, ours, theirs)]);
  }
  return { ...step, before, after };
}

/** `server`'s meta with `actions` replayed on it (a copy), and the actions
 * as replayed. An action the server's record already holds (its step id is
 * there) or that no longer applies is left out. */
export async function replay(server: Meta, actions: readonly Action[], merge: TileMerge): Promise<{ meta: Meta; actions: Action[] }> {
  const meta = cloneMeta(server);
  const done: Action[] = [];
  const h = () => meta.history;
  for (const a of actions) {
    if (a.kind === "do") {
      if (known(meta, a.step.id)) continue;
      const step = await fit(meta, a.step, merge);
      if (!apply(meta, step)) continue;
      h().undo.push(step);
      h().redo = [];
      done.push({ kind: "do", step });
    } else {
      const from = a.kind === "undo" ? h().undo : h().redo;
      const i = from.findIndex((s) => s.id === a.id);
      const step = from[i];
      if (i < 0 || !step) continue;
      const change = await fit(meta, a.kind === "undo" ? invert(step) : step, merge);
      from.splice(i, 1);
      apply(meta, change);
      (a.kind === "undo" ? h().redo : h().undo).push(a.kind === "undo" ? invert(change) : change);
      done.push(a);
    }
    trim(meta);
  }
  return { meta, actions: done };
}
