// The canvas document as it is saved in the shared store's record `meta`.
// Only the members below are read and written by the page; every other
// member of meta, of a layer and of a step (`scene3d` among them) is carried
// along unchanged on every write. `v` is the format's version: a document
// of an older one (or none) is read into this one; one of a newer version
// is not this page's to read (sync.ts refuses it).

/** The side of a tile in pixels; a tile is TILE × TILE RGBA. */
export const TILE = 256;

/** One tile slot of a layer: where ("x,y" in tile units) and the tile's key. */
export type Slot = [where: string, key: string];

export type Blend = "normal" | "multiply" | "screen" | "overlay" | "darken" | "lighten";
export const BLENDS: readonly Blend[] = ["normal", "multiply", "screen", "overlay", "darken", "lighten"];

export interface Layer {
  id: string;
  name: string;
  locked: boolean;
  /** The slots that hold pixels; an empty area has no slot. */
  tiles: Slot[];
  /** A colour the whole layer is filled with under its tiles, or null. */
  fill: string | null;
  visible: boolean;
  /** 0 to 1. */
  opacity: number;
  blend: Blend;
  [more: string]: unknown;
}

/** A layer's own properties, without its pixels. */
export type LayerProps = Pick<Layer, "name" | "locked" | "visible" | "opacity" | "blend" | "fill">;

/** The layer id of the mask in a "tiles" step. */
export const MASK = "mask";

/** One undoable change. "tiles" and "group" are the kinds whose tile keys the
 * server keeps alive; the layer kinds change the list of layers. */
export type Step =
  | { t: "tiles"; id: string; layer: string; before: Slot[]; after: Slot[] }
  | { t: "group"; id: string; steps: Step[] }
  | { t: "layer-add"; id: string; layer: string; index: number; props: LayerProps }
  | { t: "layer-del"; id: string; layer: string; index: number; props: LayerProps }
  | { t: "layer-set"; id: string; layer: string; before: Partial<LayerProps>; after: Partial<LayerProps> }
  | { t: "layer-move"; id: string; layer: string; from: number; to: number };

export interface History {
  /** Layers deleted by a step that can still be undone, with their tiles. */
  layers: Layer[];
  undo: Step[];
  redo: Step[];
  [more: string]: unknown;
}

/** The format version this page reads and writes. */
export const META_VERSION = 1;

export interface Meta {
  /** The format version the document was written in. */
  v: number;
  frame: { w: number; h: number; [more: string]: unknown };
  layers: Layer[];
  mask: Layer;
  history: History;
  [more: string]: unknown;
}

/** The most undo steps kept. */
export const HISTORY_KEEP = 60;

let counter = 0;
/** A fresh id: time, a counter and a random part (no crypto needed). */
export function freshId(): string {
  counter = (counter + 1) % 1296;
  return (
    Date.now().toString(36) +
    counter.toString(36).padStart(2, "0") +
    Math.floor(Math.random() * 36 ** 4)
      .toString(36)
      .padStart(4, "0")
  );
}

export function newLayer(id: string, name: string, props: Partial<LayerProps> = {}): Layer {
  return { id, name, locked: false, tiles: [], fill: null, visible: true, opacity: 1, blend: "normal", ...props };
}

export function propsOf(layer: Layer): LayerProps {
  return { name: layer.name, locked: layer.locked, visible: layer.visible, opacity: layer.opacity, blend: layer.blend, fill: layer.fill };
}

export function newMeta(w: number, h: number, firstLayerName: string): Meta {
  return {
    v: META_VERSION,
    frame: { w, h },
    layers: [newLayer(freshId(), firstLayerName)],
    mask: newLayer(MASK, "mask"),
    history: { layers: [], undo: [], redo: [] },
  };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Slots as a record holds them. A layer's slots name a tile each (a slot
// with the empty key is left out); a step's keep the empty key: "nothing
// was there" (before) or "nothing is there now" (after). The server reads
// an empty key as naming no tile.
function readSlots(v: unknown, keepEmpty: boolean): Slot[] {
  if (!Array.isArray(v)) return [];
  const out: Slot[] = [];
  for (const p of v)
    if (Array.isArray(p) && p.length === 2 && typeof p[0] === "string" && typeof p[1] === "string" && (keepEmpty || p[1] !== "")) out.push([p[0], p[1]]);
  return out;
}

function readLayer(v: unknown, fallbackId: string): Layer {
  const o = isObject(v) ? v : {};
  const blend = BLENDS.find((b) => b === o.blend) ?? "normal";
  return {
    ...o,
    id: typeof o.id === "string" && o.id !== "" ? o.id : typeof o.id === "number" ? String(o.id) : fallbackId,
    name: typeof o.name === "string" ? o.name : "",
    locked: o.locked === true,
    tiles: readSlots(o.tiles, false),
    fill: typeof o.fill === "string" && o.fill !== "" ? o.fill : null,
    visible: o.visible !== false,
    opacity: typeof o.opacity === "number" && o.opacity >= 0 && o.opacity <= 1 ? o.opacity : 1,
    blend,
  };
}

function readSteps(v: unknown): Step[] {
  if (!Array.isArray(v)) return [];
  const out: Step[] = [];
  for (const s of v) {
    const step = readStep(s);
    if (step) out.push(step);
  }
  return out;
}

/** A step as a record holds it, or null when it is not one. */
export function readStep(v: unknown): Step | null {
  if (!isObject(v) || typeof v.id !== "string") return null;
  const layer = typeof v.layer === "string" ? v.layer : "";
  switch (v.t) {
    case "tiles":
      return { ...v, t: "tiles", id: v.id, layer, before: readSlots(v.before, true), after: readSlots(v.after, true) };
    case "group":
      return { ...v, t: "group", id: v.id, steps: readSteps(v.steps) };
    case "layer-add":
    case "layer-del":
      return { ...v, t: v.t, id: v.id, layer, index: typeof v.index === "number" ? v.index : 0, props: propsOf(readLayer(v.props, layer)) };
    case "layer-set":
      return { ...v, t: "layer-set", id: v.id, layer, before: isObject(v.before) ? v.before : {}, after: isObject(v.after) ? v.after : {} };
    case "layer-move":
      return { ...v, t: "layer-move", id: v.id, layer, from: typeof v.from === "number" ? v.from : 0, to: typeof v.to === "number" ? v.to : 0 };
    default:
      return null;
  }
}

/** The record's meta as the page uses it; members it does not know stay. */
/** The format version a saved `meta` names (0: none, as before versions). */
export function metaVersion(v: unknown): number {
  const n = isObject(v) ? v.v : undefined;
  return typeof n === "number" && Number.isInteger(n) && n > 0 ? n : 0;
}

export function readMeta(v: unknown, fallback: { w: number; h: number }, firstLayerName: string): Meta {
  const o = isObject(v) ? v : {};
  // Version 1 is the first that names itself; what came before it has the
  // same members, and only gains `v`.
  const frameIn = isObject(o.frame) ? o.frame : {};
  const w = typeof frameIn.w === "number" && frameIn.w > 0 ? Math.round(frameIn.w) : fallback.w;
  const h = typeof frameIn.h === "number" && frameIn.h > 0 ? Math.round(frameIn.h) : fallback.h;
  const layersIn = Array.isArray(o.layers) ? o.layers : [];
  const layers = layersIn.map((l, i) => readLayer(l, `l${i}`));
  const hist = isObject(o.history) ? o.history : {};
  return {
    ...o,
    v: META_VERSION,
    frame: { ...frameIn, w, h },
    layers: layers.length > 0 ? layers : [newLayer(freshId(), firstLayerName)],
    mask: readLayer(o.mask, MASK),
    history: {
      ...hist,
      layers: (Array.isArray(hist.layers) ? hist.layers : []).map((l, i) => readLayer(l, `h${i}`)),
      undo: readSteps(hist.undo),
      redo: readSteps(hist.redo),
    },
  };
}

/** A deep copy (meta is plain JSON). */
export function cloneMeta(meta: Meta): Meta {
  return structuredClone(meta);
}

/** The layer `id` of `meta` (the mask for MASK), or undefined. */
export function layerOf(meta: Meta, id: string): Layer | undefined {
  return id === MASK ? meta.mask : meta.layers.find((l) => l.id === id);
}

/** A step that is not a group. */
export type LeafStep = Exclude<Step, { t: "group" }>;

/** The steps `step` is made of: itself, or a group's parts, depth first. */
export function* leaves(step: Step): Generator<LeafStep> {
  if (step.t === "group") for (const s of step.steps) yield* leaves(s);
  else yield step;
}

/** Adds the tile keys `step` names (its slots before and after) to `into`. */
export function addStepKeys(step: Step, into: Set<string>): void {
  for (const s of leaves(step)) if (s.t === "tiles") for (const [, k] of [...s.before, ...s.after]) if (k !== "") into.add(k);
}

/** Every tile key meta names (layers, mask, kept layers, steps). */
export function keysOf(meta: Meta): Set<string> {
  const keys = new Set<string>();
  for (const l of [...meta.layers, meta.mask, ...meta.history.layers]) for (const [, k] of l.tiles) if (k !== "") keys.add(k);
  for (const s of [...meta.history.undo, ...meta.history.redo]) addStepKeys(s, keys);
  return keys;
}

/** The keys the visible drawing needs: every layer's and the mask's. */
export function drawnKeys(meta: Meta): Set<string> {
  const keys = new Set<string>();
  for (const l of [...meta.layers, meta.mask]) for (const [, k] of l.tiles) keys.add(k);
  return keys;
}

/** "x,y" of tile column x and row y. */
export function where(x: number, y: number): string {
  return `${x},${y}`;
}

export function parseWhere(w: string): { x: number; y: number } | null {
  const m = /^(-?\d+),(-?\d+)$/.exec(w);
  return m ? { x: Number(m[1]), y: Number(m[2]) } : null;
}
