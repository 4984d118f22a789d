// The steps of two layer commands, each one undo step: a layer duplicated
// (its tiles are shared by key, so nothing is encoded) and a layer merged
// into the one below it (the composed tiles are made and recorded by the
// caller, which holds the pixels). Pure: they read the meta and build steps.
import { freshId, layerOf, propsOf, where, type Layer, type Meta, type Step } from "./format";
import { tilesTouched } from "./tiles";

/** A copy of layer `id` right above it, named `name`, with the same tiles. */
export function duplicateStep(meta: Meta, id: string, copyId: string, name: string): Step | null {
  const index = meta.layers.findIndex((l) => l.id === id);
  const layer = meta.layers[index];
  if (!layer) return null;
  const add: Step = { t: "layer-add", id: freshId(), layer: copyId, index: index + 1, props: { ...propsOf(layer), name, locked: false } };
  if (layer.tiles.length === 0) return add;
  const tiles: Step = { t: "tiles", id: freshId(), layer: copyId, before: layer.tiles.map(([w]) => [w, ""]), after: layer.tiles.map(([w, k]) => [w, k]) };
  return { t: "group", id: freshId(), steps: [add, tiles] };
}

/** What merging layer `id` down takes: the layer, the one below, and the
 * tiles to compose. A fill of either covers the whole frame, and the lower
 * layer's fill is then painted into its tiles (so a blend over it stays
 * what it showed). */
export interface MergePlan {
  upper: Layer;
  lower: Layer;
  wheres: string[];
  bakeFill: boolean;
}

/** The plan of merging `id` into the layer below, or null when there is
 * none below, or either is locked or hidden (what it holds would change
 * unseen). */
export function mergePlan(meta: Meta, id: string): MergePlan | null {
  const index = meta.layers.findIndex((l) => l.id === id);
  const upper = meta.layers[index];
  const lower = meta.layers[index - 1];
  if (!upper || !lower || upper.locked || lower.locked || !upper.visible || !lower.visible) return null;
  const bakeFill = lower.fill !== null;
  let wheres: string[];
  if (bakeFill || upper.fill !== null) {
    const { w, h } = meta.frame;
    const r = tilesTouched(0, 0, w, h, w, h);
    wheres = [];
    for (let ty = r.cy0; ty < r.cy1; ty++) for (let tx = r.cx0; tx < r.cx1; tx++) wheres.push(where(tx, ty));
  } else wheres = [...new Set([...lower.tiles, ...upper.tiles].map(([w]) => w))];
  return { upper, lower, wheres, bakeFill };
}

/** The steps of a merge beside the lower layer's new tiles (which the
 * caller composes and records with them): its fill dropped when it was
 * painted in, and the upper layer deleted (kept in the history with its
 * tiles for the undo); null when either layer is gone. */
export function mergeSteps(meta: Meta, plan: MergePlan): Step[] | null {
  const lower = layerOf(meta, plan.lower.id);
  const upper = layerOf(meta, plan.upper.id);
  const index = meta.layers.findIndex((l) => l.id === plan.upper.id);
  if (!lower || !upper || index < 0) return null;
  const steps: Step[] = [];
  if (plan.bakeFill) steps.push({ t: "layer-set", id: freshId(), layer: lower.id, before: { fill: lower.fill }, after: { fill: null } });
  steps.push({ t: "layer-del", id: freshId(), layer: upper.id, index, props: propsOf(upper) });
  return steps;
}
