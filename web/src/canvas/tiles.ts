// Cutting pictures into tiles and naming them: pure functions on RGBA bytes.
import { TILE, where } from "./format";
import { hash128 } from "./hash";

/** True when no pixel of `px` has any alpha. */
export function isBlank(px: Uint8Array | Uint8ClampedArray): boolean {
  for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) return false;
  return true;
}

/** The tile name of content `px`: "t" and its 128-bit hash. */
export function tileName(px: Uint8Array | Uint8ClampedArray): string {
  return "t" + hash128(px instanceof Uint8Array ? px : new Uint8Array(px.buffer, px.byteOffset, px.byteLength));
}

/** The tile key of content `px` in document `doc`. */
export function tileKey(doc: string, px: Uint8Array | Uint8ClampedArray): string {
  return `${doc}:${tileName(px)}`;
}

/** The tiles (column, row ranges, end exclusive) that the rectangle
 * [x0, x1) × [y0, y1) touches inside a frame of w × h. */
export function tilesTouched(x0: number, y0: number, x1: number, y1: number, w: number, h: number): { cx0: number; cy0: number; cx1: number; cy1: number } {
  const cols = Math.ceil(w / TILE);
  const rows = Math.ceil(h / TILE);
  const clamp = (v: number, hi: number) => Math.max(0, Math.min(hi, v));
  return {
    cx0: clamp(Math.floor(x0 / TILE), cols),
    cy0: clamp(Math.floor(y0 / TILE), rows),
    cx1: clamp(Math.ceil(x1 / TILE), cols),
    cy1: clamp(Math.ceil(y1 / TILE), rows),
  };
}

/** Cuts a picture of `w` × `h` RGBA pixels, placed with its top left at
 * (`ox`, `oy`) on a frame of `fw` × `fh`, into the frame's tiles. Only
 * tiles that hold a pixel with alpha come back. */
export function cut(rgba: Uint8ClampedArray, w: number, h: number, ox: number, oy: number, fw: number, fh: number): Map<string, Uint8ClampedArray> {
  const out = new Map<string, Uint8ClampedArray>();
  const r = tilesTouched(ox, oy, ox + w, oy + h, fw, fh);
  for (let ty = r.cy0; ty < r.cy1; ty++) {
    for (let tx = r.cx0; tx < r.cx1; tx++) {
      const tile = new Uint8ClampedArray(TILE * TILE * 4);
      let any = false;
      for (let y = 0; y < TILE; y++) {
        const fy = ty * TILE + y;
        const sy = fy - oy;
        if (sy < 0 || sy >= h || fy >= fh) continue;
        const fx0 = Math.max(tx * TILE, ox, 0);
        const fx1 = Math.min(tx * TILE + TILE, ox + w, fw);
        if (fx1 <= fx0) continue;
        const src = (sy * w + (fx0 - ox)) * 4;
        const row = rgba.subarray(src, src + (fx1 - fx0) * 4);
        tile.set(row, (y * TILE + (fx0 - tx * TILE)) * 4);
        if (!any)
          for (let i = 3; i < row.length; i += 4)
            if (row[i] !== 0) {
              any = true;
              break;
            }
      }
      if (any) out.set(where(tx, ty), tile);
    }
  }
  return out;
}

/** The three-way merge of one tile: where ours differs from the base the
 * pixel is ours, elsewhere it is theirs. Each is TILE × TILE RGBA; a missing
 * one (null) is blank. */
export function merge3(base: Uint8Array | null, ours: Uint8Array | null, theirs: Uint8Array | null): Uint8Array {
  const n = TILE * TILE * 4;
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 4) {
    const changed =
      (ours?.[i] ?? 0) !== (base?.[i] ?? 0) ||
      (ours?.[i + 1] ?? 0) !== (base?.[i + 1] ?? 0) ||
      (ours?.[i + 2] ?? 0) !== (base?.[i + 2] ?? 0) ||
      (ours?.[i + 3] ?? 0) !== (base?.[i + 3] ?? 0);
    const src = changed ? ours : theirs;
    if (!src) continue;
    out[i] = src[i] ?? 0;
    out[i + 1] = src[i + 1] ?? 0;
    out[i + 2] = src[i + 2] ?? 0;
    out[i + 3] = src[i + 3] ?? 0;
  }
  return out;
}
