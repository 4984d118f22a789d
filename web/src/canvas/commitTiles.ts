// A change's tiles become a step: each tile left by a stroke, a move or a
// placed picture is named and compressed in the codec's workers, the layer
// shows it under its name, and the slots whose key changed make one
// "tiles" step (after any steps that go with it, as one group).
import * as codec from "./codec";
import type { Touched } from "./context";
import { retrying } from "./faults";
import { freshId, type Slot, type Step } from "./format";
import { nameTile, newTile, pixelsOf, type LayerTiles, type TileCache, type TileCanvas } from "./pixels";

export interface EncodedTouch {
  wh: string;
  e: codec.EncodedTile;
  canvas: TileCanvas | undefined;
  /** The tile decoded from its bytes, as every other device shows it. */
  decoded: ImageBitmap | undefined;
}

/** The step that sets `encoded` in a layer whose slots are `current`
 * (after `extra`): one step (of id `id` when it is the tiles alone), a
 * group of several, or null when nothing changed; and the bytes of the
 * tiles it made. */
export function tilesStep(
  layer: string,
  current: readonly Slot[],
  encoded: readonly { wh: string; e: codec.EncodedTile }[],
  extra: readonly Step[] = [],
  id: string = freshId(),
): { step: Step | null; made: Map<string, Uint8Array> } {
  const now = new Map(current);
  const before: Slot[] = [];
  const after: Slot[] = [];
  const made = new Map<string, Uint8Array>();
  for (const { wh, e } of encoded) {
    const old = now.get(wh) ?? "";
    if (e.gz) made.set(e.key, e.gz);
    if (old === e.key) continue;
    before.push([wh, old]);
    after.push([wh, e.key]);
  }
  const steps: Step[] = [...extra];
  if (after.length > 0) steps.push({ t: "tiles", id: extra.length === 0 ? id : freshId(), layer, before, after });
  const step = steps.length === 0 ? null : steps.length === 1 && steps[0] ? steps[0] : { t: "group" as const, id: freshId(), steps };
  return { step, made };
}

/** Names and compresses each tile of `list` (its pixels are handed over),
 * and decodes it again from its bytes.
 * While the codec's workers stop, it is tried again, each tile's pixels
 * read afresh from the canvas the layer shows: those stay as they were
 * until they are named. */
export function encodeAll(doc: string, list: readonly Touched[], waiting: (e: unknown) => void = () => undefined): Promise<EncodedTouch[]> {
  let tries = list;
  return retrying(
    () =>
      Promise.all(
        tries.map(async (t) => {
          const e = await codec.encode(doc, t.px);
          return { wh: t.wh, e, canvas: t.canvas, decoded: e.gz ? await codec.decode(e.gz) : undefined };
        }),
      ),
    (e) => {
      tries = list.map((t) => ({ ...t, px: pixelsOf(t.canvas ?? newTile()) }));
      waiting(e);
    },
  );
}

/** Gives each encoded tile its name in the layer's tiles and the cache,
 * shown from its bytes from now on: a canvas painted and the same pixels
 * read back and put again differ by a unit in some half-transparent
 * colours, and every device must show a tile alike. */
export function nameAll(tiles: LayerTiles, cache: TileCache, encoded: readonly EncodedTouch[]): void {
  for (const { wh, e, canvas, decoded } of encoded) nameTile(tiles, cache, wh, e.key, canvas, decoded);
}
