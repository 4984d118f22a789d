// The document from elsewhere: the record the server holds (at the
// opening, from another device, after a stale answer) and its tiles. The
// tiles a record names are decoded from this page's unsaved bytes, else
// fetched from the server in packs, asked for together, those in view
// first, each decoded in the codec's workers straight into a bitmap; a
// record taken is shown by changing only the tiles that differ. A tile both
// sides changed is merged in the codec's workers.
import * as codec from "./codec";
import { TILE, drawnKeys, parseWhere, type Meta, type Slot } from "./format";
import { overlaps } from "./render";
import { packsOf, readPack } from "./pack";
import { pixelsOf, type LayerTiles, type TileCache, type TileCanvas } from "./pixels";
import type { Rect } from "./render";

/** The server's tiles, as the canvas fetches them. */
export interface TileSource {
  /** A pack of at most 512 keys. */
  pack(keys: string[]): Promise<ArrayBuffer>;
}

// Keys per tiles pack when fetching (the server takes up to 512): small
// enough that a large document's decoding starts long before its last pack.
const PACK = 96;

/** The rectangle of tile `wh` in document pixels. */
export function tileRect(wh: string): Rect {
  const p = parseWhere(wh) ?? { x: 0, y: 0 };
  return { x0: p.x * TILE, y0: p.y * TILE, x1: p.x * TILE + TILE, y1: p.y * TILE + TILE };
}

/** The keys of `meta`'s tiles, once each, those whose place lies in
 * `view` (document pixels; null: no screen) before the others. */
export function inViewFirst(meta: Meta, view: Rect | null): string[] {
  const near = new Set<string>();
  const far = new Set<string>();
  for (const layer of [...meta.layers, meta.mask])
    for (const [wh, key] of layer.tiles) if (key !== "") (view === null || overlaps(tileRect(wh), view) ? near : far).add(key);
  for (const k of near) far.delete(k);
  return [...near, ...far];
}

/** How a layer's shown tiles change to show its `slots`: the places no slot
 * holds any more, and the slots whose tile is decoded but not shown. A tile
 * not named yet (a stroke's, key "") stays; a slot not decoded keeps what
 * is shown. */
export function slotChanges<T>(slots: readonly Slot[], shown: ReadonlyMap<string, { key: string }>, decoded: (key: string) => T | undefined) {
  const wanted = new Map(slots);
  const drop = [...shown].filter(([wh, t]) => !wanted.has(wh) && t.key !== "").map(([wh]) => wh);
  const show: { wh: string; key: string; tile: T }[] = [];
  for (const [wh, key] of wanted) {
    const t = shown.get(wh);
    if (t?.key === key || t?.key === "") continue;
    const tile = decoded(key);
    if (tile !== undefined) show.push({ wh, key, tile });
  }
  return { drop, show };
}

export interface RemoteParts {
  doc: string;
  source: TileSource;
  /** The decoded tiles each layer shows. */
  layers: Map<string, LayerTiles>;
  cache: TileCache;
  /** The view: its document rectangle in view (null: no screen) is
   * fetched first, and it redraws what changed. */
  view: { inView(): Rect | null; redraw(): void };
  /** This page's tiles the server may not hold yet (the save road's). */
  unsaved(): Map<string, Uint8Array>;
}

export class RemoteDoc {
  constructor(private readonly p: RemoteParts) {}

  /** The decoded tiles `meta` shows, fetched and decoded where missing,
   * those in view first; `arrived` is called as each pack is decoded. */
  async prepare(meta: Meta, arrived?: () => void): Promise<void> {
    await this.ensure(
      inViewFirst(meta, this.p.view.inView()).filter((k) => !this.p.cache.get(k)),
      arrived,
    );
  }

  /** Makes every layer's decoded tiles match `meta`'s slots (those
   * decoded), changing only the tiles that differ, and redraws the whole
   * drawing: a record taken may change any layer's order, opacity,
   * blending or showing, not only its tiles. */
  show(meta: Meta): void {
    const seen = new Set<string>();
    for (const layer of [...meta.layers, meta.mask]) {
      seen.add(layer.id);
      let tiles = this.p.layers.get(layer.id);
      if (!tiles) this.p.layers.set(layer.id, (tiles = new Map() as LayerTiles));
      const { drop, show } = slotChanges(layer.tiles, tiles, (k) => this.p.cache.get(k));
      for (const wh of drop) tiles.delete(wh);
      for (const s of show) tiles.set(s.wh, { key: s.key, canvas: s.tile });
    }
    for (const id of [...this.p.layers.keys()]) if (!seen.has(id)) this.p.layers.delete(id);
    this.p.cache.trim(drawnKeys(meta));
    this.p.view.redraw();
  }

  // Decoded tiles for `keys`: from this page's unsaved tiles, else from
  // the server in packs of at most PACK, asked for together so that the
  // first arrive early and are decoded while the others come.
  private async ensure(keys: string[], arrived?: () => void): Promise<void> {
    const fetch: string[] = [];
    const unsaved = this.p.unsaved();
    await Promise.all(
      keys.map(async (k) => {
        const gz = unsaved.get(k);
        if (!gz) return fetch.push(k);
        this.p.cache.put(k, await codec.decode(gz));
      }),
    );
    if (fetch.length < keys.length) arrived?.();
    await Promise.all(
      packsOf(fetch, PACK).map(async (part) => {
        const entries = readPack(await this.p.source.pack(part));
        await Promise.all(entries.map(async (e) => this.p.cache.put(e.key, await codec.decode(e.data))));
        arrived?.();
      }),
    );
  }

  /** The key of the tile that merges `ours`' change from `base` over
   * `theirs`; the merged tile is kept to be uploaded. */
  async mergeTile(base: string, ours: string, theirs: string): Promise<string> {
    await this.ensure([base, ours, theirs].filter((k) => k !== "" && !this.p.cache.get(k)));
    const px = (k: string) => {
      const c = k === "" ? undefined : this.p.cache.get(k);
      return c ? new Uint8Array(pixelsOf(c).buffer) : null;
    };
    const e = await codec.merge(this.p.doc, px(base), px(ours), px(theirs));
    if (e.gz) {
      this.p.unsaved().set(e.key, e.gz);
      this.p.cache.put(e.key, await codec.decode(e.gz));
    }
    return e.key;
  }

  /** The bytes of a tile this page holds decoded, made again; null when
   * it has none (or its pixels no longer give its key). */
  async bytesOf(key: string): Promise<Uint8Array | null> {
    const c: TileCanvas | undefined = this.p.cache.get(key);
    if (!c) return null;
    const e = await codec.encode(this.p.doc, pixelsOf(c));
    return e.key === key ? e.gz : null;
  }
}
