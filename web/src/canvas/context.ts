// What the tools and the layer commands work on: the open document with
// its decoded tiles, the work queue, the drawing's redraw and the recording
// of a step. The engine (engine.ts) is the one that gives it, and tells
// its page what happened through EngineHooks.
import type { Meta, Step } from "./format";
import type { LayerTiles, TileCanvas } from "./pixels";
import type { Rect, View } from "./render";
import type { StrokeJournal } from "./strokeJournal";
import type { SyncState } from "./sync";
import type { WorkQueue } from "./work";

/** A tile a change left: where, the canvas the layer shows there now
 * (undefined: it was emptied) and its pixels, to be named and recorded. */
export interface Touched {
  wh: string;
  canvas: TileCanvas | undefined;
  px: Uint8ClampedArray;
}

export type Tool = "brush" | "eraser" | "mask-brush" | "mask-eraser" | "move" | "sampler";

export interface Canvas {
  readonly doc: string;
  /** The document as it is now (another record may replace it). */
  readonly meta: Meta;
  /** The active layer's id. */
  active: string;
  /** Layer `id`'s decoded tiles, kept (and made when it has none). */
  tilesOf(id: string): LayerTiles;
  readonly work: WorkQueue;
  /** The layers or the active one changed: the view is told. */
  changed(): void;
  /** Asks for a redraw of `rect` (document pixels), or of everything. */
  redraw(rect?: Rect): void;
  /** Applies `step` as a new step and records it with its tiles' bytes. */
  record(step: Step, tiles?: ReadonlyMap<string, Uint8Array>): void;
  /** Names the tiles of `list` and records them as one step of `layer`
   * (after the steps `extra`; of id `id` without them); run in the work
   * queue. */
  saveTiles(layer: string, list: readonly Touched[], extra?: Step[], id?: string): Promise<void>;
  /** The strokes kept at pen-up until the outbox holds their steps. */
  readonly journal: StrokeJournal;
  /** Resolves once the outbox holds every step recorded so far. */
  kept(): Promise<void>;
}

export interface EngineHooks {
  /** The layers, the history or the pixels changed. */
  changed(): void;
  /** Where the saves stand: never "saved" while a change is still being
   * named (its encode waits for a codec worker, say). */
  saveState(s: SyncState): void;
  /** Work nobody waited for failed (a refusal, or a fault of the page). */
  failed(e: unknown): void;
  /** The server holds a new revision of this page's work. */
  saved(): void;
  /** The sampler took `color` ("#rrggbb"). */
  sampled(color: string): void;
  /** The view moved or zoomed (its scale: screen pixels per document pixel). */
  viewed(view: View): void;
}
