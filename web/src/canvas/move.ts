// The move tool: the active layer dragged, shown shifted while it moves;
// on release its tiles are drawn shifted (by whole pixels) into the tiles
// they land on, and every tile it left or reached becomes one step.
import type { Canvas, Touched } from "./context";
import { TILE, layerOf, parseWhere, where } from "./format";
import { ctx, newTile, pixelsOf } from "./pixels";
import { tilesTouched } from "./tiles";

/** The tiles that tile `wh` lands on when moved by (dx, dy) inside a
 * frame of w × h, each with where the moved tile's corner falls in it. */
export function landing(wh: string, dx: number, dy: number, w: number, h: number): { wh: string; x: number; y: number }[] {
  const p = parseWhere(wh);
  if (!p) return [];
  const x0 = p.x * TILE + dx;
  const y0 = p.y * TILE + dy;
  const r = tilesTouched(x0, y0, x0 + TILE, y0 + TILE, w, h);
  const out: { wh: string; x: number; y: number }[] = [];
  for (let ty = r.cy0; ty < r.cy1; ty++) for (let tx = r.cx0; tx < r.cx1; tx++) out.push({ wh: where(tx, ty), x: x0 - tx * TILE, y: y0 - ty * TILE });
  return out;
}

export class MoveTool {
  /** The layer being moved and by how much, for the drawing; null: none. */
  moving: { layer: string; dx: number; dy: number } | null = null;

  constructor(private readonly c: Canvas) {}

  /** Starts moving the active layer; false when it cannot be moved. */
  begin(): boolean {
    const layer = layerOf(this.c.meta, this.c.active);
    if (!layer || layer.locked || this.moving) return false;
    this.c.work.hold();
    this.moving = { layer: layer.id, dx: 0, dy: 0 };
    return true;
  }

  by(dx: number, dy: number): void {
    if (!this.moving) return;
    this.moving = { ...this.moving, dx: this.moving.dx + dx, dy: this.moving.dy + dy };
    this.c.redraw();
  }

  end(): void {
    const m = this.moving;
    if (!m) return;
    this.moving = null;
    const dx = Math.round(m.dx);
    const dy = Math.round(m.dy);
    if (dx === 0 && dy === 0) {
      this.c.work.release();
      this.c.redraw();
      return;
    }
    const { w, h } = this.c.meta.frame;
    const tiles = this.c.tilesOf(m.layer);
    const out = new Map<string, HTMLCanvasElement>();
    for (const [wh, t] of tiles)
      for (const to of landing(wh, dx, dy, w, h)) {
        let c = out.get(to.wh);
        if (!c) out.set(to.wh, (c = newTile()));
        ctx(c).drawImage(t.canvas, to.x, to.y);
      }
    const touched = new Set([...tiles.keys(), ...out.keys()]);
    tiles.clear();
    for (const [k, c] of out) tiles.set(k, { key: "", canvas: c });
    const list: Touched[] = [...touched].map((wh) => ({ wh, canvas: out.get(wh), px: pixelsOf(out.get(wh) ?? newTile()) }));
    this.c.redraw();
    this.c.work.start(() => this.c.saveTiles(m.layer, list), true);
  }
}
