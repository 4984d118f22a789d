// A stroke's coverage, kept apart from the layer while it is painted: per
// tile, the alpha of each pixel is the largest of the dabs' alphas there,
// so that where dabs overlap the stroke covers exactly its opacity instead
// of building up. The stroke's tool (stroke.ts) composites this coverage
// over the layer's tile as it was, once per tile; this part is pure.
import type { Dab } from "./brush";
import { TILE } from "./format";
import type { Rect } from "./render";

/** A rectangle of one tile, in its pixels, end exclusive. */
export type TileArea = Rect;

/** A dab's alpha (0 to 1, before its own) at distance `dist` from its
 * centre: full within `hardness` of its radius, falling linearly to none
 * at its edge, which is smoothed over one pixel. */
export function falloff(dist: number, radius: number, hardness: number): number {
  if (radius <= 0) return 0;
  const edge = Math.max(0, Math.min(1, radius - dist + 0.5));
  const h = Math.max(0, Math.min(1, hardness));
  if (h >= 1) return edge;
  const soft = (radius - dist) / (radius * (1 - h));
  return Math.min(edge, Math.max(0, Math.min(1, soft)));
}

/** Lays dab `d` into the coverage of the tile whose top left is (`ox`,
 * `oy`) in the document: `rgba` is the tile's TILE × TILE RGBA, and only
 * its alpha is written, each pixel keeping the larger of its alpha and the
 * dab's. The area the dab touched, or null when it missed the tile. */
export function layDab(rgba: Uint8ClampedArray, ox: number, oy: number, d: Dab, hardness: number): TileArea | null {
  const r = d.d / 2;
  const x0 = Math.max(0, Math.floor(d.x - r - 1 - ox));
  const y0 = Math.max(0, Math.floor(d.y - r - 1 - oy));
  const x1 = Math.min(TILE, Math.ceil(d.x + r + 1 - ox));
  const y1 = Math.min(TILE, Math.ceil(d.y + r + 1 - oy));
  if (x1 <= x0 || y1 <= y0) return null;
  const peak = Math.max(0, Math.min(1, d.alpha)) * 255;
  for (let y = y0; y < y1; y++) {
    const dy = oy + y + 0.5 - d.y;
    for (let x = x0; x < x1; x++) {
      const a = Math.round(peak * falloff(Math.hypot(ox + x + 0.5 - d.x, dy), r, hardness));
      const i = (y * TILE + x) * 4 + 3;
      if (a > (rgba[i] ?? 0)) rgba[i] = a;
    }
  }
  return { x0, y0, x1, y1 };
}

/** A tile's coverage, its colour `color` ("#rrggbb") in every pixel and no
 * alpha yet. */
export function blankCover(color: string): Uint8ClampedArray<ArrayBuffer> {
  const px = new Uint8ClampedArray(TILE * TILE * 4);
  const n = parseInt(color.slice(1, 7), 16) || 0;
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  for (let i = 0; i < px.length; i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  return px;
}
