// The layer commands: add, delete, change, move, clear, duplicate and
// merge down a layer, and a picture placed as a new layer. Each becomes one step, made in the work
// queue after the work before it.
import type { Canvas, Touched } from "./context";
import { TILE, freshId, layerOf, newLayer, propsOf, type Layer, type LayerProps, type Meta, type Step } from "./format";
import { duplicateStep, mergePlan, mergeSteps } from "./layerSteps";
import { blankCanvas, ctx, newTile, pixelsOf, tileFromPixels } from "./pixels";
import { OPS } from "./render";
import { cut } from "./tiles";

/** Where a new layer goes: just above the active one (the top when none is). */
export function insertIndex(meta: Meta, active: string): number {
  return (
    Math.max(
      0,
      meta.layers.findIndex((l) => l.id === active),
    ) + 1
  );
}

/** The step that adds layer `id` named `name` above the active one. */
export function addStep(meta: Meta, active: string, id: string, name: string): Step {
  return { t: "layer-add", id: freshId(), layer: id, index: insertIndex(meta, active), props: propsOf(newLayer(id, name)) };
}

/** The step that sets `props` on `layer`; null when it changes nothing. */
export function setStep(layer: Layer, props: Partial<LayerProps>): Step | null {
  const keys = Object.keys(props) as (keyof LayerProps)[];
  const before: Partial<LayerProps> = {};
  for (const k of keys) Object.assign(before, { [k]: layer[k] });
  if (keys.every((k) => before[k] === props[k])) return null;
  return { t: "layer-set", id: freshId(), layer: layer.id, before, after: props };
}

/** The step that empties `layer`'s slots; null when it has none. */
export function clearStep(layer: Layer): Step | null {
  if (layer.tiles.length === 0) return null;
  return { t: "tiles", id: freshId(), layer: layer.id, before: layer.tiles.map(([w, k]) => [w, k]), after: layer.tiles.map(([w]) => [w, ""]) };
}

/** A picture of `pw` × `ph` fitted into a frame of `w` × `h` (never
 * enlarged) and centred: its size and its top left corner. */
export function placement(w: number, h: number, pw: number, ph: number): { w: number; h: number; x: number; y: number } {
  const f = Math.min(1, w / pw, h / ph);
  const fw = Math.max(1, Math.round(pw * f));
  const fh = Math.max(1, Math.round(ph * f));
  return { w: fw, h: fh, x: Math.floor((w - fw) / 2), y: Math.floor((h - fh) / 2) };
}

export class LayerCommands {
  constructor(private readonly c: Canvas) {}

  add(name: string): void {
    this.c.work.start(() => {
      const id = freshId();
      const step = addStep(this.c.meta, this.c.active, id, name);
      this.c.active = id;
      this.c.record(step);
    });
  }

  delete(id: string): void {
    this.c.work.start(() => {
      const layers = this.c.meta.layers;
      const index = layers.findIndex((l) => l.id === id);
      const layer = layers[index];
      if (!layer || layers.length < 2) return;
      this.c.record({ t: "layer-del", id: freshId(), layer: id, index, props: propsOf(layer) });
      if (this.c.active === id) this.c.active = this.c.meta.layers[Math.max(0, index - 1)]?.id ?? "";
      this.c.redraw();
    });
  }

  set(id: string, props: Partial<LayerProps>): void {
    this.c.work.start(() => {
      const layer = layerOf(this.c.meta, id);
      const step = layer ? setStep(layer, props) : null;
      if (!step) return;
      this.c.record(step);
      this.c.redraw();
    });
  }

  /** Moves layer `id` to position `to` (0 is the bottom). */
  move(id: string, to: number): void {
    this.c.work.start(() => {
      const from = this.c.meta.layers.findIndex((l) => l.id === id);
      if (from < 0 || from === to) return;
      this.c.record({ t: "layer-move", id: freshId(), layer: id, from, to });
      this.c.redraw();
    });
  }

  clear(id: string): void {
    this.c.work.start(() => {
      const layer = layerOf(this.c.meta, id);
      const step = layer && !layer.locked ? clearStep(layer) : null;
      if (!step) return;
      this.c.tilesOf(id).clear();
      this.c.record(step);
      this.c.redraw();
    });
  }

  /** A copy of layer `id` right above it, named `name`, sharing its tiles. */
  duplicate(id: string, name: string): void {
    this.c.work.start(() => {
      const copy = freshId();
      const step = duplicateStep(this.c.meta, id, copy, name);
      if (!step) return;
      // The copy shows the original's canvases: a stroke copies a tile
      // before it paints on it, so the two never share a change.
      const tiles = this.c.tilesOf(copy);
      for (const [wh, t] of this.c.tilesOf(id)) tiles.set(wh, t);
      this.c.active = copy;
      this.c.record(step);
      this.c.redraw();
    });
  }

  /** Layer `id` composed into the layer below it as the drawing shows the
   * two (its opacity and blend), and then removed: one step. */
  mergeDown(id: string): Promise<void> {
    this.c.work.hold();
    return this.c.work.finish(async () => {
      const plan = mergePlan(this.c.meta, id);
      const extra = plan ? mergeSteps(this.c.meta, plan) : null;
      if (!plan || !extra) return;
      const lower = this.c.tilesOf(plan.lower.id);
      const upper = this.c.tilesOf(plan.upper.id);
      const list: Touched[] = plan.wheres.map((wh) => {
        const canvas = newTile();
        const g = ctx(canvas);
        if (plan.bakeFill && plan.lower.fill) {
          g.fillStyle = plan.lower.fill;
          g.fillRect(0, 0, TILE, TILE);
        }
        const below = lower.get(wh);
        if (below) g.drawImage(below.canvas, 0, 0);
        g.globalAlpha = plan.upper.opacity;
        g.globalCompositeOperation = OPS[plan.upper.blend];
        if (plan.upper.fill) {
          g.fillStyle = plan.upper.fill;
          g.fillRect(0, 0, TILE, TILE);
        }
        const above = upper.get(wh);
        if (above) g.drawImage(above.canvas, 0, 0);
        return { wh, canvas, px: pixelsOf(canvas) };
      });
      // The layer shows the composed tiles at once; they are named as they
      // are recorded.
      for (const t of list) if (t.canvas) lower.set(t.wh, { key: "", canvas: t.canvas });
      await this.c.saveTiles(plan.lower.id, list, extra);
      if (this.c.active === plan.upper.id) this.c.active = plan.lower.id;
      this.c.changed();
      this.c.redraw();
    });
  }

  /** A picture as a new layer above the active one, fitted into the frame
   * and centred: the layer and its tiles are one step. */
  addImage(picture: ImageBitmap, name: string): Promise<void> {
    this.c.work.hold();
    return this.c.work.finish(async () => {
      const { w, h } = this.c.meta.frame;
      const at = placement(w, h, picture.width, picture.height);
      const canvas = blankCanvas(at.w, at.h);
      const g = canvas.getContext("2d");
      if (!g) return;
      g.drawImage(picture, 0, 0, at.w, at.h);
      const id = freshId();
      const add = addStep(this.c.meta, this.c.active, id, name);
      const tiles = this.c.tilesOf(id);
      const list: Touched[] = [...cut(g.getImageData(0, 0, at.w, at.h).data, at.w, at.h, at.x, at.y, w, h)].map(([wh, px]) => {
        const tile = tileFromPixels(px);
        tiles.set(wh, { key: "", canvas: tile });
        return { wh, canvas: tile, px };
      });
      await this.c.saveTiles(id, list, [add]);
      if (!layerOf(this.c.meta, id)) return;
      this.c.active = id;
      this.c.changed();
      this.c.redraw();
    });
  }
}
