// The canvas of one document, its parts held together: the document's meta
// and decoded tiles, the view on the screen (view.ts), the tools (stroke.ts,
// move.ts, sample.ts), the layer commands (layerCommands.ts), the history,
// the document from elsewhere (remote.ts) and the save road (sync.ts).
// Every change becomes a step here, recorded in the history and the save
// road. Plain TypeScript; the canvas store drives it and Preact draws only
// the panels around it.
import { BRUSH_DEFAULTS, type BrushSettings } from "./brush";
import * as codec from "./codec";
import { encodeAll, nameAll, tilesStep } from "./commitTiles";
import type { Canvas, EngineHooks, Tool, Touched } from "./context";
import { retrying } from "./faults";
import { MASK, META_VERSION, layerOf, newLayer, type Meta, type Step } from "./format";
import { commit, redo as redoStep, undo as undoStep } from "./history";
import { LayerCommands } from "./layerCommands";
import { mergePlan } from "./layerSteps";
import { MoveTool } from "./move";
import { flatten, layerCanvas, layerThumbnail, maskCanvas } from "./picture";
import { TileCache, type LayerTiles } from "./pixels";
import { RemoteDoc, type TileSource } from "./remote";
import type { Rect, Renderer } from "./render";
import { sampleAt } from "./sample";
import { StrokeTool, keptSteps } from "./stroke";
import { StrokeJournal } from "./strokeJournal";
import { Sync, type Outbox, type SyncState, type Transport } from "./sync";
import { CanvasView } from "./view";
import { WorkQueue } from "./work";

export type { EngineHooks, Tool } from "./context";
export type { TileSource } from "./remote";

export class CanvasEngine implements Canvas {
  meta: Meta;
  readonly sync: Sync;
  readonly work: WorkQueue;
  tool: Tool = "brush";
  brush: BrushSettings = { ...BRUSH_DEFAULTS.brush };
  eraser: BrushSettings = { ...BRUSH_DEFAULTS.eraser };
  maskBrush: BrushSettings = { ...BRUSH_DEFAULTS.maskBrush };
  active = "";
  showMask = true;
  live: ImageBitmap | null = null;
  private readonly layers = new Map<string, LayerTiles>();
  private readonly cache = new TileCache();
  /** The drawing on the screen: its fit, zoom and pan. */
  readonly view: CanvasView;
  private readonly strokes = new StrokeTool(this);
  private readonly mover = new MoveTool(this);
  /** The layer commands: add, delete, change, move, clear, duplicate,
   * merge down, and a picture as a new layer. */
  readonly commands = new LayerCommands(this);
  private readonly remote: RemoteDoc;
  readonly journal: StrokeJournal;
  private synced: SyncState = "saved";
  /** The opened document's tiles, all in; a refusal when they never came. */
  loaded: Promise<void> = Promise.resolve();

  constructor(
    readonly doc: string,
    server: Transport,
    source: TileSource,
    outbox: Outbox,
    private readonly hooks: EngineHooks,
    fallback: { w: number; h: number; layerName: string },
  ) {
    this.meta = {
      v: META_VERSION,
      frame: { w: fallback.w, h: fallback.h },
      layers: [newLayer("l0", fallback.layerName)],
      mask: newLayer(MASK, "mask"),
      history: { layers: [], undo: [], redo: [] },
    };
    this.journal = new StrokeJournal(typeof localStorage === "undefined" ? null : localStorage, doc);
    this.work = new WorkQueue(
      (e) => hooks.failed(e),
      () => this.tellState(),
    );
    this.view = new CanvasView(
      () => ({ meta: this.meta, tiles: (id) => this.layers.get(id), moving: this.mover.moving, live: this.live, showMask: this.showMask }),
      (view) => hooks.viewed(view),
    );
    this.remote = new RemoteDoc({ doc, source, layers: this.layers, cache: this.cache, view: this.view, unsaved: () => this.sync.tiles });
    this.sync = new Sync(
      server,
      outbox,
      {
        meta: () => this.meta,
        prepare: (meta) => this.remote.prepare(meta),
        take: (meta) => this.take(meta),
        idle: () => this.work.whenIdle(),
        isIdle: () => this.work.idle,
        merge: (base, ours, theirs) => this.remote.mergeTile(base, ours, theirs),
        bytesOf: (key) => this.remote.bytesOf(key),
        fallback,
      },
      {
        state: (s) => {
          this.synced = s;
          this.tellState();
        },
        saved: () => hooks.saved(),
        fault: (e) => hooks.failed(e),
      },
    );
  }

  // The save's state, "pending" while "saved" would hide held work.
  private tellState(): void {
    this.hooks.saveState(this.synced === "saved" && !this.work.idle ? "pending" : this.synced);
  }

  /** Loads the record (and unsaved work) and shows it; its tiles come after (`loaded`) and the work waits. */
  async open(): Promise<void> {
    codec.start();
    const meta = await this.sync.open();
    this.take(meta);
    this.view.busy(true);
    this.loaded = this.work.run(async () => {
      // Packs arrive faster than frames: the tiles they bring are shown
      // (and the layers' thumbnails drawn) once a frame.
      await this.remote.prepare(this.meta, () => this.view.beforeFrame(this.shown));
      this.show();
      this.view.busy(false);
      // Strokes an unload cut short between pen-up and the outbox.
      this.strokes.replay(keptSteps(this.meta, this.sync.actions));
      this.sync.start();
    });
  }

  // --- the parts' document (Canvas) ---

  tilesOf(id: string): LayerTiles {
    let tiles = this.layers.get(id);
    if (!tiles) this.layers.set(id, (tiles = new Map() as LayerTiles));
    return tiles;
  }

  changed(): void {
    this.hooks.changed();
  }

  kept(): Promise<void> {
    return this.sync.kept();
  }

  record(step: Step, tiles: ReadonlyMap<string, Uint8Array> = new Map()): void {
    if (!commit(this.meta, step)) return;
    this.sync.record({ kind: "do", step }, tiles);
    this.hooks.changed();
  }

  async saveTiles(layer: string, list: readonly Touched[], extra: Step[] = [], id?: string): Promise<void> {
    const encoded = await encodeAll(this.doc, list);
    nameAll(this.tilesOf(layer), this.cache, encoded);
    this.redraw();
    const { step, made } = tilesStep(layer, layerOf(this.meta, layer)?.tiles ?? [], encoded, extra, id);
    if (step) this.record(step, made);
  }

  // --- the drawing ---

  get renderer(): Renderer | null {
    return this.view.renderer;
  }

  attach(screen: HTMLCanvasElement): void {
    this.view.attach(screen);
  }

  detach(): void {
    this.view.detach();
  }

  redraw(rect?: Rect): void {
    this.view.redraw(rect);
  }

  // --- the tools ---

  /** The colour of the drawing under a screen point. */
  sample(sx: number, sy: number): void {
    const color = sampleAt(this.view.renderer, sx, sy);
    if (color) this.hooks.sampled(color);
  }

  /** Starts a stroke at a document point; false when nothing may be painted. */
  beginStroke(x: number, y: number, pressure: number): boolean {
    if (this.view.loading) return false;
    const layer = this.strokes.begin(x, y, pressure, this.tool, { brush: this.brush, eraser: this.eraser, maskBrush: this.maskBrush });
    if (layer === MASK) this.showMask = true;
    return layer !== null;
  }

  strokeTo(x: number, y: number, pressure: number): void {
    this.strokes.to(x, y, pressure);
  }

  /** Ends the stroke; it becomes one step once its tiles are named. */
  endStroke(): void {
    this.strokes.end();
  }

  /** Drops the stroke under way (a second finger came: it was a gesture). */
  cancelStroke(): void {
    this.strokes.cancel();
  }

  onStroke(fn: (painted: HTMLCanvasElement) => void): () => void {
    return this.strokes.onStroke(fn);
  }

  beginMove(): boolean {
    return !this.view.loading && !this.strokes.painting && this.mover.begin();
  }

  moveBy(dx: number, dy: number): void {
    this.mover.by(dx, dy);
  }

  endMove(): void {
    this.mover.end();
  }

  /** Whether layer `id` can be merged into the one below it. */
  canMergeDown(id: string): boolean {
    return mergePlan(this.meta, id) !== null;
  }

  // --- history ---

  undo(): void {
    this.history("undo");
  }

  redo(): void {
    this.history("redo");
  }

  private history(kind: "undo" | "redo"): void {
    this.work.start(async () => {
      const step = (kind === "undo" ? undoStep : redoStep)(this.meta);
      if (!step) return;
      this.keepActive();
      this.sync.record({ kind, id: step.id });
      this.hooks.changed();
      // The step is recorded; its tiles are fetched until they come.
      await retrying(() => this.remote.prepare(this.meta));
      this.show();
    });
  }

  // --- the document from elsewhere (open, another device, a stale answer) ---

  private take(meta: Meta): void {
    this.meta = meta;
    this.keepActive();
    this.show();
  }

  // A deleted active layer gives its place to the top one.
  private keepActive(): void {
    if (!this.meta.layers.some((l) => l.id === this.active)) this.active = this.meta.layers.at(-1)?.id ?? "";
  }

  private show(): void {
    this.remote.show(this.meta);
    this.hooks.changed();
  }

  private readonly shown = () => this.show();

  // --- the whole picture ---

  /** The visible layers composed at the frame's size (or scaled to fit
   * `maxSide` on its long side). */
  flatten(maxSide?: number): HTMLCanvasElement {
    return flatten(this.meta, (id) => this.layers.get(id), maxSide);
  }

  /** Layer `id` alone at the frame's size. */
  layerCanvas(id: string): HTMLCanvasElement {
    return layerCanvas(this.meta, this.layers.get(id), id);
  }

  /** The mask in white where painted, or null when nothing is. */
  maskCanvas(): HTMLCanvasElement | null {
    return maskCanvas(this.meta, (id) => this.layers.get(id));
  }

  /** Layer `id` drawn fitted into the square canvas `el` of side `side`:
   * the layers list's thumbnail. */
  thumbnail(id: string, el: HTMLCanvasElement, side: number): void {
    layerThumbnail(this.meta, this.layers.get(id), id, el, side);
  }
}
