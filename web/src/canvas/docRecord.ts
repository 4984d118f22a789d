// The server's record of a document as the save road takes it: its meta
// read as this page's document (by its format version), and a document
// without the tiles no one holds any more.
import { Refused } from "../api/client";
import { t } from "../i18n";
import { leaves, META_VERSION, metaVersion, readMeta, type Meta, type Slot } from "./format";

export interface DocRecord {
  rev: number;
  meta: unknown;
  extra: unknown;
}

export type PutAnswer = { kind: "ok"; rev: number } | { kind: "stale"; record: DocRecord } | { kind: "missing"; keys: string[] };

/** `meta` without the tile keys `lost`: a layer's slot of one goes, a
 * step's names the empty tile instead. */
export function without(meta: Meta, lost: ReadonlySet<string>): Meta {
  const m = structuredClone(meta);
  const emptied = (list: Slot[]) => list.map(([w, k]): Slot => [w, lost.has(k) ? "" : k]);
  for (const l of [...m.layers, m.mask, ...m.history.layers]) l.tiles = l.tiles.filter(([, k]) => !lost.has(k));
  for (const s of [...m.history.undo, ...m.history.redo])
    for (const leaf of leaves(s))
      if (leaf.t === "tiles") {
        leaf.before = emptied(leaf.before);
        leaf.after = emptied(leaf.after);
      }
  return m;
}

/** The server's `meta` as this page's document (`f` for what it lacks);
 * a document of a newer format than this page knows is refused in words,
 * never read wrong and saved over. */
export function readRecord(meta: unknown, f: { w: number; h: number; layerName: string }): Meta {
  const v = metaVersion(meta);
  if (v > META_VERSION) throw new Refused(0, t("canvas.newer_document", { v, known: META_VERSION }));
  return readMeta(meta, f, f.layerName);
}
