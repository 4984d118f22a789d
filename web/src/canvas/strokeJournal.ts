// What each stroke is made of (its layer, brush and dabs), kept in the
// browser's localStorage at pen-up, synchronously, before it is encoded:
// a page unloaded in the moment between pen-up and the outbox holding the
// stroke's step loses nothing, for the next load paints the stroke again
// from here. An entry goes once the outbox holds its step. Bounded: a few
// strokes of a bounded number of dabs; a stroke past the bound, or one
// the storage has no room for, goes the usual way only.
import { readBrush, type BrushSettings, type Dab } from "./brush";

/** A stroke as it is kept: `id` is the id its step gets. */
export interface KeptStroke {
  id: string;
  layer: string;
  erase: boolean;
  settings: BrushSettings;
  dabs: Dab[];
}

/** The most strokes kept at once, and the most dabs of one. */
export const KEEP_STROKES = 16;
export const KEEP_DABS = 20_000;

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function readDab(v: unknown): Dab | null {
  if (typeof v !== "object" || v === null) return null;
  const d = v as Record<string, unknown>;
  return num(d.x) && num(d.y) && num(d.d) && num(d.alpha) ? { x: d.x, y: d.y, d: d.d, alpha: d.alpha } : null;
}

/** A kept stroke read back, or null when `v` is not one. */
export function readKept(v: unknown): KeptStroke | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  const settings = readBrush(o.settings);
  if (typeof o.id !== "string" || typeof o.layer !== "string" || typeof o.erase !== "boolean" || !settings || !Array.isArray(o.dabs)) return null;
  const dabs: Dab[] = [];
  for (const d of o.dabs.slice(0, KEEP_DABS)) {
    const dab = readDab(d);
    if (!dab) return null;
    dabs.push(dab);
  }
  return { id: o.id, layer: o.layer, erase: o.erase, settings, dabs };
}

/** The kept strokes of one document in `storage` (null: none to keep in). */
export class StrokeJournal {
  private readonly key: string;

  constructor(
    private readonly storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null,
    doc: string,
  ) {
    this.key = `velmora-strokes:${doc}`;
  }

  /** The strokes kept, oldest first (those that do not read are left out). */
  list(): KeptStroke[] {
    let raw: unknown = null;
    try {
      raw = JSON.parse(this.storage?.getItem(this.key) ?? "[]");
    } catch {
      // Not JSON: nothing here can be painted again.
      raw = null;
    }
    if (!Array.isArray(raw)) return [];
    return raw
      .slice(0, KEEP_STROKES)
      .map(readKept)
      .filter((s): s is KeptStroke => s !== null);
  }

  /** Keeps `stroke`, at once; false when it is past the bounds or the storage is full. */
  add(stroke: KeptStroke): boolean {
    const kept = this.list().filter((s) => s.id !== stroke.id);
    if (!this.storage || stroke.dabs.length > KEEP_DABS || kept.length >= KEEP_STROKES) return false;
    return this.write([...kept, stroke]);
  }

  remove(id: string): void {
    const kept = this.list();
    const left = kept.filter((s) => s.id !== id);
    if (left.length !== kept.length) this.write(left);
  }

  private write(list: readonly KeptStroke[]): boolean {
    if (!this.storage) return false;
    try {
      if (list.length === 0) this.storage.removeItem(this.key);
      else this.storage.setItem(this.key, JSON.stringify(list));
      return true;
    } catch {
      // The storage is full: the stroke goes the usual way only.
      return false;
    }
  }
}
