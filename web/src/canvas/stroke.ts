// A stroke of the brush, the eraser, or the mask's brush and eraser: dabs
// laid along the pointer's path into the stroke's own coverage
// (strokeBuffer.ts), which is composited over each touched tile as it was
// before the stroke, once a pointer move, into a copy of the tile (copy on
// write) so that the canvas under its key stays as it was. A stroke at
// opacity o so covers o where its dabs overlap, painting and erasing alike.
// At pen-up the tiles it touched are named and become one step; a stroke
// that turns out to be a gesture is taken back. What a
// stroke is made of is kept at pen-up (strokeJournal.ts) until the outbox
// holds its step, and painted again by the next load when it never came.
import { MASK_TINT, dabOf, dabsAlong, type BrushKind, type BrushSettings, type Dab } from "./brush";
import type { Canvas, Tool, Touched } from "./context";
import { MASK, TILE, freshId, layerOf, leaves, parseWhere, where, type Meta } from "./format";
import type { Action } from "./merge";
import type { KeptStroke } from "./strokeJournal";
import { blankCanvas, copyTile, ctx, newTile, pixelsOf, type TileCanvas } from "./pixels";
import { union } from "./render";
import { blankCover, layDab, type TileArea } from "./strokeBuffer";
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
  /** where → the stroke's coverage there, the copy the layer shows, and
   * the area laid since it was last composited. */
  cover: Map<string, Cover>;
  dabs: Dab[];
}

interface Cover {
  img: ImageData;
  shown: HTMLCanvasElement;
  dirty: TileArea | null;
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
  // Where a tile's coverage is put before it is composited.
  private scratch: HTMLCanvasElement | null = null;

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
    this.start(layer, strokeKind(tool, brushes));
    this.to(x, y, pressure);
    return layer;
  }

  // A stroke under way on `layer`, its work held until it is named.
  private start(layer: string, kind: { settings: BrushSettings; erase: boolean }): Stroke {
    this.c.work.hold();
    this.stroke = { layer, erase: kind.erase, settings: kind.settings, last: null, carry: 0, before: new Map(), cover: new Map(), dabs: [] };
    return this.stroke;
  }

  to(x: number, y: number, pressure: number): void {
    const s = this.stroke;
    if (!s) return;
    const dab = dabOf(x, y, pressure, s.settings);
    const { dabs, carry } = dabsAlong(s.last, dab, s.carry);
    s.last = dab;
    s.carry = carry;
    for (const d of dabs) this.layDab(s, d);
    this.compose(s);
  }

  private layDab(s: Stroke, d: Dab): void {
    const { w, h } = this.c.meta.frame;
    const r = d.d / 2;
    const t = tilesTouched(d.x - r, d.y - r, d.x + r, d.y + r, w, h);
    const tiles = this.c.tilesOf(s.layer);
    for (let ty = t.cy0; ty < t.cy1; ty++) {
      for (let tx = t.cx0; tx < t.cx1; tx++) {
        const wh = where(tx, ty);
        let cover = s.cover.get(wh);
        if (!cover) {
          const tile = tiles.get(wh);
          if (!tile && s.erase) continue;
          // Copy on write: the canvas under its key stays as it was.
          const shown = copyTile(tile?.canvas);
          s.before.set(wh, tile?.canvas);
          tiles.set(wh, { key: "", canvas: shown });
          cover = { img: new ImageData(blankCover(s.settings.color), TILE, TILE), shown, dirty: null };
          s.cover.set(wh, cover);
        }
        const area = layDab(cover.img.data, tx * TILE, ty * TILE, d, s.settings.hardness);
        if (area) cover.dirty = union(cover.dirty, area);
      }
    }
    s.dabs.push(d);
  }

  // Each tile's copy, where dabs were laid: the tile as it was, with the
  // stroke's coverage over it (or taken out of it, erasing).
  private compose(s: Stroke): void {
    const scratch = (this.scratch ??= newTile());
    for (const [wh, c] of s.cover) {
      const a = c.dirty;
      if (!a) continue;
      c.dirty = null;
      const [aw, ah] = [a.x1 - a.x0, a.y1 - a.y0];
      ctx(scratch).putImageData(c.img, 0, 0, a.x0, a.y0, aw, ah);
      const g = ctx(c.shown);
      g.globalCompositeOperation = "source-over";
      g.globalAlpha = 1;
      g.clearRect(a.x0, a.y0, aw, ah);
      const before = s.before.get(wh);
      if (before) g.drawImage(before, a.x0, a.y0, aw, ah, a.x0, a.y0, aw, ah);
      g.globalCompositeOperation = s.erase ? "destination-out" : "source-over";
      g.drawImage(scratch, a.x0, a.y0, aw, ah, a.x0, a.y0, aw, ah);
      g.globalCompositeOperation = "source-over";
      const p = parseWhere(wh) ?? { x: 0, y: 0 };
      this.c.redraw({ x0: p.x * TILE + a.x0, y0: p.y * TILE + a.y0, x1: p.x * TILE + a.x1, y1: p.y * TILE + a.y1 });
    }
  }

  /** Ends the stroke; it becomes one step (of id `id`) once its tiles are named. */
  end(id = freshId()): void {
    const s = this.stroke;
    if (!s) return;
    this.stroke = null;
    // The drawing drawn whole once the stroke is down: while painting only
    // the rectangles under the pen were, and a scaled-down drawing filters
    // those a little differently at their edges.
    this.c.redraw();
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
    const s = this.start(k.layer, k);
    for (const d of k.dabs) this.layDab(s, d);
    this.compose(s);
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
