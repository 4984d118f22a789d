// The decoded pixels of the document: per layer, a 256 × 256 picture per
// slot that holds pixels (an empty area has none), and the decoded tiles by
// key. A tile under a key never changes: painting first replaces the
// layer's picture with a canvas copy of it (copy on write).
import { TILE } from "./format";

/** A tile's pixels as the drawing takes them: the bitmap the codec decoded
 * it into, or the canvas a change painted. */
export type TileCanvas = HTMLCanvasElement | ImageBitmap;

/** A new, transparent canvas of `w` × `h`. */
export function blankCanvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

export function newTile(): HTMLCanvasElement {
  return blankCanvas(TILE, TILE);
}

export function ctx(c: HTMLCanvasElement): CanvasRenderingContext2D {
  const g = c.getContext("2d", { willReadFrequently: true });
  if (!g) throw new Error("no 2D canvas");
  return g;
}

export function copyTile(src: TileCanvas | undefined): HTMLCanvasElement {
  const c = newTile();
  if (src) ctx(c).drawImage(src, 0, 0);
  return c;
}

export function tileFromPixels(px: Uint8ClampedArray): HTMLCanvasElement {
  const c = newTile();
  ctx(c).putImageData(new ImageData(new Uint8ClampedArray(px.buffer as ArrayBuffer, px.byteOffset, px.byteLength), TILE, TILE), 0, 0);
  return c;
}

export function pixelsOf(c: TileCanvas): Uint8ClampedArray {
  return ctx(c instanceof HTMLCanvasElement ? c : copyTile(c)).getImageData(0, 0, TILE, TILE).data;
}

/** One layer's drawn tiles: where → the key and its canvas. */
export type LayerTiles = Map<string, { key: string; canvas: TileCanvas }>;

/** Gives the canvas `mine` (a stroke's or a move's own, now encoded) its
 * name `key`: the cache holds it under that key, and the layer shows it so
 * named while it still shows that canvas, as `as` (the same pixels
 * decoded from the tile's bytes) where given. A stroke begun before the encode
 * ended painted on a copy of it; that copy stays the layer's, unnamed, and
 * the canvas under `key` keeps the pixels `key` names. */
export function nameTile(tiles: LayerTiles, cache: TileCache, wh: string, key: string, mine: TileCanvas | undefined, as: TileCanvas | undefined = mine): void {
  const shown = tiles.get(wh);
  const ours = shown !== undefined && shown.canvas === mine;
  if (key === "") {
    if (ours) tiles.delete(wh);
    return;
  }
  if (!mine || !as) return;
  cache.put(key, as);
  if (ours) tiles.set(wh, { key, canvas: as });
}

// Decoded tiles no layer shows any more, kept for undo: at most this many.
const SPARE = 256;

/** Decoded tiles by key: those layers show, and a few recent others. */
export class TileCache {
  private readonly byKey = new Map<string, TileCanvas>();

  get(key: string): TileCanvas | undefined {
    const c = this.byKey.get(key);
    if (c) {
      this.byKey.delete(key);
      this.byKey.set(key, c);
    }
    return c;
  }

  put(key: string, c: TileCanvas): void {
    this.byKey.delete(key);
    this.byKey.set(key, c);
  }

  /** Forgets the oldest tiles beyond `drawn` ones plus the spare ones. */
  trim(drawn: ReadonlySet<string>): void {
    let spare = 0;
    for (const k of [...this.byKey.keys()].reverse()) {
      if (drawn.has(k)) continue;
      if (++spare > SPARE) this.byKey.delete(k);
    }
  }

  get size(): number {
    return this.byKey.size;
  }
}
