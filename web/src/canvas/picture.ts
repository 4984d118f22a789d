// The whole picture, off the screen: the visible layers composed at the
// frame's size (or smaller, for a thumbnail), a layer's thumbnail, and the
// mask in white where it is painted.
import { MASK, TILE, layerOf, parseWhere, type Meta } from "./format";
import { blankCanvas, type LayerTiles } from "./pixels";
import { OPS } from "./render";

/** The scale that fits a frame of w × h within `maxSide` on its long side
 * (never enlarged); 1 without a bound. */
export function scaleFor(w: number, h: number, maxSide?: number): number {
  return maxSide ? Math.min(1, maxSide / Math.max(w, h)) : 1;
}

function drawTiles(g: CanvasRenderingContext2D, tiles: LayerTiles | undefined): void {
  for (const [wh, t] of tiles ?? []) {
    const p = parseWhere(wh);
    if (p) g.drawImage(t.canvas, p.x * TILE, p.y * TILE);
  }
}

/** The visible layers composed at the frame's size, or scaled to fit
 * `maxSide` on its long side. */
export function flatten(meta: Meta, tiles: (id: string) => LayerTiles | undefined, maxSide?: number): HTMLCanvasElement {
  const { w, h } = meta.frame;
  const f = scaleFor(w, h, maxSide);
  const c = blankCanvas(Math.max(1, Math.round(w * f)), Math.max(1, Math.round(h * f)));
  const g = c.getContext("2d");
  if (!g) return c;
  g.scale(f, f);
  for (const layer of meta.layers) {
    if (!layer.visible || layer.opacity <= 0) continue;
    g.globalAlpha = layer.opacity;
    g.globalCompositeOperation = OPS[layer.blend];
    drawLayer(g, meta, layer.fill, tiles(layer.id));
  }
  return c;
}

// A layer's fill (null: none) and tiles drawn at the frame's size, in
// document pixels.
function drawLayer(g: CanvasRenderingContext2D, meta: Meta, fill: string | null | undefined, tiles: LayerTiles | undefined): void {
  if (fill) {
    g.fillStyle = fill;
    g.fillRect(0, 0, meta.frame.w, meta.frame.h);
  }
  drawTiles(g, tiles);
}

/** Layer `id` alone (its fill and tiles) at the frame's size. */
export function layerCanvas(meta: Meta, tiles: LayerTiles | undefined, id: string): HTMLCanvasElement {
  const c = blankCanvas(meta.frame.w, meta.frame.h);
  const g = c.getContext("2d");
  if (g) drawLayer(g, meta, layerOf(meta, id)?.fill, tiles);
  return c;
}

/** Layer `id` (its fill and tiles) drawn fitted into the square canvas
 * `el` of side `side`. */
export function layerThumbnail(meta: Meta, tiles: LayerTiles | undefined, id: string, el: HTMLCanvasElement, side: number): void {
  const g = el.getContext("2d");
  if (!g) return;
  const { w, h } = meta.frame;
  const f = side / Math.max(w, h);
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, side, side);
  g.setTransform(f, 0, 0, f, (side - w * f) / 2, (side - h * f) / 2);
  drawLayer(g, meta, layerOf(meta, id)?.fill, tiles);
}

/** The mask in white where painted, or null when nothing is. */
export function maskCanvas(meta: Meta, tiles: (id: string) => LayerTiles | undefined): HTMLCanvasElement | null {
  if (meta.mask.tiles.length === 0) return null;
  const c = blankCanvas(meta.frame.w, meta.frame.h);
  const g = c.getContext("2d");
  if (!g) return null;
  drawTiles(g, tiles(MASK));
  g.globalCompositeOperation = "source-in";
  g.fillStyle = "#fff";
  g.fillRect(0, 0, c.width, c.height);
  return c;
}
