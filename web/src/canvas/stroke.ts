// A stroke of the brush, the eraser, or the mask's brush and eraser: dabs
// laid along the pointer's path onto the target layer's tiles, each tile
// copied before its first dab (copy on write) so that the canvas under its
// key stays as it was. At pen-up the tiles it touched are named and become
// one step; a stroke that turns out to be a gesture is taken back. What a
// stroke is made of is kept at pen-up (strokeJournal.ts) until the outbox
// holds its step, and painted again by the next load when it never came.
import { MASK_TINT, dabOf, dabsAlong, stamp, type BrushKind, type BrushSettings, type Dab } from "./brush";
import type { Canvas, Tool, Touched } from "./context";
import { MASK, TILE, freshId, layerOf, leaves, where, type Meta } from "./format";
import type { Action } from "./merge";
import type { KeptStroke } from "./strokeJournal";
import { blankCanvas, copyTile, ctx, newTile, pixelsOf, type TileCanvas } from "./pixels";
import { tilesTouched } from "./tiles";

/** The layer a stroke of `tool` paints: the mask for the mask's tools,
 * else the active layer while it is visible and unlocked; null: none. */
export function strokeLayer(tool: Tool, meta: Meta, active: string): string | null {
  if (tool === "move" || tool === "sampler") return null;
  if (tool === "mask-brush" || tool === "mask-eraser") return MASK;
  const layer = layerOf(meta, active);
  return layer && !layer.locked && layer.visible ? layer.id : null;
}

/** What a stroke of `tool` lays: its brush's settings (the mask's in its
 * tint) and whether it takes pixels away. */
export function strokeKind(tool: Tool, brushes: Readonly<Record<BrushKind, BrushSettings>>): { settings: BrushSettings; erase: boolean } {
  const erase = tool === "eraser" || tool === "mask-eraser";
  if (tool === "eraser") return { settings: brushes.eraser, erase };
  if (tool === "brush") return { settings: brushes.brush, erase };
  return { settings: { ...brushes.maskBrush, color: MASK_TINT }, erase };
}

/** The ids of the steps `meta`'s history and the unsaved `actions` hold. */
export function keptSteps(meta: Meta, actions: readonly Action[]): Set<string> {
  const ids = new Set<string>();
  const steps = [...meta.history.undo, ...meta.history.redo, ...actions.flatMap((a) => (a.kind === "do" ? [a.step] : []))];
  for (const s of steps) for (const leaf of leaves(s)) ids.add(leaf.id);
  return ids;
}

interface Stroke {
  layer: string;
  erase: boolean;
  settings: BrushSettings;
  last: Dab | null;
  carry: number;
  /** where → the tile's canvas before the stroke (undefined: it was empty). */
  before: Map<string, TileCanvas | undefined>;
  dabs: Dab[];
}

// The painted area of a stroke as a mask the size of the frame.
function paintedArea(dabs: readonly Dab[], w: number, h: number): HTMLCanvasElement {
  const c = blankCanvas(w, h);
  const g = c.getContext("2d");
  if (g) {
    g.fillStyle = "#fff";
    for (const d of dabs) {
      g.beginPath();
      g.arc(d.x, d.y, d.d / 2, 0, Math.PI * 2);
      g.fill();
    }
  }
  return c;
}

export class StrokeTool {
  private stroke: Stroke | null = null;
  private readonly listeners = new Set<(painted: HTMLCanvasElement) => void>();

  constructor(private readonly c: Canvas) {}

  get painting(): boolean {
    return this.stroke !== null;
  }

  /** Starts a stroke at a document point; the layer it paints, or null when
   * nothing may be painted. */
  begin(x: number, y: number, pressure: number, tool: Tool, brushes: Readonly<Record<BrushKind, BrushSettings>>): string | null {
    if (this.stroke) return null;
    const layer = strokeLayer(tool, this.c.meta, this.c.active);
    if (!layer) return null;
    this.c.work.hold();
    this.stroke = { layer, ...strokeKind(tool, brushes), last: null, carry: 0, before: new Map(), dabs: [] };
    this.to(x, y, pressure);
    return layer;
  }

  to(x: number, y: number, pressure: number): void {
    const s = this.stroke;
    if (!s) return;
    const dab = dabOf(x, y, pressure, s.settings);
    const { dabs, carry } = dabsAlong(s.last, dab, s.carry);
    s.last = dab;
    s.carry = carry;
    for (const d of dabs) this.paintDab(s, d);
  }

  private paintDab(s: Stroke, d: Dab): void {
    const { w, h } = this.c.meta.frame;
    const r = d.d / 2;
    const rect = { x0: d.x - r, y0: d.y - r, x1: d.x + r, y1: d.y + r };
    const t = tilesTouched(rect.x0, rect.y0, rect.x1, rect.y1, w, h);
    const tiles = this.c.tilesOf(s.layer);
    const img = stamp(d.d, s.settings.hardness, s.settings.color);
    for (let ty = t.cy0; ty < t.cy1; ty++) {
      for (let tx = t.cx0; tx < t.cx1; tx++) {
        const wh = where(tx, ty);
        let tile = tiles.get(wh);
        if (!s.before.has(wh)) {
          if (!tile && s.erase) continue;
          // Copy on write: the canvas under its key stays as it was.
          s.before.set(wh, tile?.canvas);
          tile = { key: "", canvas: copyTile(tile?.canvas) };
          tiles.set(wh, tile);
        }
        if (!tile) continue;
        const g = ctx(tile.canvas);
        g.globalCompositeOperation = s.erase ? "destination-out" : "source-over";
        g.globalAlpha = d.alpha;
        g.drawImage(img, rect.x0 - tx * TILE, rect.y0 - ty * TILE, d.d, d.d);
      }
    }
    s.dabs.push(d);
    this.c.redraw(rect);
  }

  /** Ends the stroke; it becomes one step (of id `id`) once its tiles are named. */
  end(id = freshId()): void {
    const s = this.stroke;
    if (!s) return;
    this.stroke = null;
    const tiles = this.c.tilesOf(s.layer);
    // Each tile's own canvas: the next stroke may begin before these are
    // named, and paints on a copy of them.
    const touched: Touched[] = [...s.before.keys()].map((wh) => {
      const canvas = tiles.get(wh)?.canvas;
      return { wh, canvas, px: pixelsOf(canvas ?? newTile()) };
    });
    if (this.listeners.size > 0) {
      const painted = paintedArea(s.dabs, this.c.meta.frame.w, this.c.meta.frame.h);
      for (const fn of this.listeners) fn(painted);
    }
    this.c.journal.add({ id, layer: s.layer, erase: s.erase, settings: s.settings, dabs: s.dabs });
    this.c.work.start(async () => {
      await this.c.saveTiles(s.layer, touched, [], id);
      await this.c.kept();
      this.c.journal.remove(id);
    }, true);
  }

  /** Paints again each kept stroke whose step the document does not hold
   * (`held`: the ids of the steps it holds), as one stroke each. */
  replay(held: ReadonlySet<string>): void {
    for (const k of this.c.journal.list()) {
      if (held.has(k.id) || !this.replayOne(k)) this.c.journal.remove(k.id);
    }
  }

  private replayOne(k: KeptStroke): boolean {
    const layer = layerOf(this.c.meta, k.layer);
    if (this.stroke || !layer || layer.locked) return false;
    this.c.work.hold();
    const s: Stroke = { layer: k.layer, erase: k.erase, settings: k.settings, last: null, carry: 0, before: new Map(), dabs: [] };
    this.stroke = s;
    for (const d of k.dabs) this.paintDab(s, d);
    this.end(k.id);
    return true;
  }

  /** Drops the stroke under way (a second finger came: it was a gesture). */
  cancel(): void {
    const s = this.stroke;
    if (!s) return;
    this.stroke = null;
    const tiles = this.c.tilesOf(s.layer);
    for (const [wh, before] of s.before) {
      const key = layerOf(this.c.meta, s.layer)?.tiles.find(([w]) => w === wh)?.[1];
      if (before && key) tiles.set(wh, { key, canvas: before });
      else tiles.delete(wh);
    }
    this.c.work.release();
    this.c.redraw();
  }

  /** Calls `fn` after each stroke with its painted area; the answer stops. */
  onStroke(fn: (painted: HTMLCanvasElement) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
}
