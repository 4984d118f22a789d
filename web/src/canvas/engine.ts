// The canvas of one document: its meta and decoded tiles, the tools that
// change them, the history, the drawing and the sync. Plain TypeScript; the
// canvas store drives it and Preact draws only the panels around it.
import { BRUSH_DEFAULTS, MASK_TINT, dabOf, dabsAlong, stamp, type BrushSettings, type Dab } from "./brush";
import * as codec from "./codec";
import {
  MASK,
  TILE,
  cloneMeta,
  drawnKeys,
  freshId,
  layerOf,
  newLayer,
  parseWhere,
  propsOf,
  where,
  type Layer,
  type LayerProps,
  type Meta,
  type Slot,
  type Step,
} from "./format";
import { commit, redo as redoStep, undo as undoStep } from "./history";
import type { Action } from "./merge";
import { readPack, packsOf } from "./pack";
import { TileCache, copyTile, ctx, nameTile, newTile, pixelsOf, tileFromPixels, type LayerTiles, type TileCanvas } from "./pixels";
import { duplicateStep, mergePlan, mergeStep } from "./layerSteps";
import { OPS, Renderer, type Rect, type View } from "./render";
import { Sync, type Outbox, type SyncState, type Transport } from "./sync";
import { cut, tilesTouched } from "./tiles";

export type Tool = "brush" | "eraser" | "mask-brush" | "mask-eraser" | "move" | "sampler";

export interface EngineHooks {
  /** The layers, the history or the pixels changed. */
  changed(): void;
  saveState(s: SyncState): void;
  /** The server holds a new revision of this page's work. */
  saved(): void;
  /** The sampler took `color` ("#rrggbb"). */
  sampled(color: string): void;
  /** The view moved or zoomed (its scale: screen pixels per document pixel). */
  viewed(view: View): void;
}

/** The server's tiles, as the canvas fetches them. */
export interface TileSource {
  /** A pack of at most 512 keys. */
  pack(keys: string[]): Promise<ArrayBuffer>;
}

interface Stroke {
  layer: string;
  erase: boolean;
  settings: BrushSettings;
  last: Dab | null;
  carry: number;
  /** where → the tile's canvas before the stroke (undefined: it was empty). */
  before: Map<string, TileCanvas | undefined>;
  dabs: Dab[];
}

export class CanvasEngine {
  meta: Meta;
  sync: Sync;
  tool: Tool = "brush";
  brush: BrushSettings = { ...BRUSH_DEFAULTS.brush };
  eraser: BrushSettings = { ...BRUSH_DEFAULTS.eraser };
  maskBrush: BrushSettings = { ...BRUSH_DEFAULTS.maskBrush };
  active = "";
  showMask = true;
  live: ImageBitmap | null = null;
  renderer: Renderer | null = null;
  private readonly layers = new Map<string, LayerTiles>();
  private readonly cache = new TileCache();
  private stroke: Stroke | null = null;
  private moving: { layer: string; dx: number; dy: number } | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private busy = 0;
  private idleWaiters: (() => void)[] = [];
  private frame = 0;
  private dirty: Rect | null = null;
  private full = false;
  private readonly strokeListeners = new Set<(painted: HTMLCanvasElement) => void>();

  constructor(
    readonly doc: string,
    server: Transport,
    private readonly source: TileSource,
    outbox: Outbox,
    private readonly hooks: EngineHooks,
    fallback: { w: number; h: number; layerName: string },
  ) {
    this.meta = {
      frame: { w: fallback.w, h: fallback.h },
      layers: [newLayer("l0", fallback.layerName)],
      mask: newLayer(MASK, "mask"),
      history: { layers: [], undo: [], redo: [] },
    };
    this.sync = new Sync(
      server,
      outbox,
      {
        meta: () => this.meta,
        prepare: (meta) => this.prepare(meta),
        take: (meta) => this.take(meta),
        idle: () => this.idle(),
        isIdle: () => this.busy === 0,
        merge: (base, ours, theirs) => this.mergeTile(base, ours, theirs),
        bytesOf: async (key) => {
          const c = this.cache.get(key);
          if (!c) return null;
          const e = await codec.encode(this.doc, pixelsOf(c));
          return e.key === key ? e.gz : null;
        },
        fallback,
      },
      (s) => hooks.saveState(s),
      () => hooks.saved(),
    );
  }

  /** Loads the record (with unsaved work of an earlier visit) and its tiles. */
  async open(): Promise<void> {
    codec.start();
    const meta = await this.sync.open();
    await this.prepare(meta);
    this.take(meta);
    this.sync.start();
  }

  // --- the drawing ---

  attach(screen: HTMLCanvasElement): void {
    this.renderer = new Renderer(screen);
    this.renderer.fitBox();
    this.fit();
  }

  detach(): void {
    this.renderer = null;
  }

  /** Asks for a redraw of `rect` (document pixels), or of everything. */
  redraw(rect?: Rect): void {
    if (!rect) this.full = true;
    else if (!this.full)
      this.dirty = this.dirty
        ? {
            x0: Math.min(this.dirty.x0, rect.x0),
            y0: Math.min(this.dirty.y0, rect.y0),
            x1: Math.max(this.dirty.x1, rect.x1),
            y1: Math.max(this.dirty.y1, rect.y1),
          }
        : rect;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const r = this.renderer;
      if (!r) return;
      if (r.fitBox()) this.full = true;
      const scene = { meta: this.meta, tiles: (id: string) => this.layers.get(id), moving: this.moving, live: this.live, showMask: this.showMask };
      r.draw(scene, this.full ? undefined : (this.dirty ?? undefined));
      this.full = false;
      this.dirty = null;
    });
  }

  fit(): void {
    const r = this.renderer;
    if (!r) return;
    const box = r.screen.getBoundingClientRect();
    const { w, h } = this.meta.frame;
    const scale = Math.min((box.width - 32) / w, (box.height - 32) / h);
    const s = scale > 0 ? scale : 1;
    r.view = { scale: s, x: (box.width - w * s) / 2, y: (box.height - h * s) / 2 };
    this.hooks.viewed(r.view);
    this.redraw();
  }

  actualSize(): void {
    const r = this.renderer;
    if (!r) return;
    const box = r.screen.getBoundingClientRect();
    this.zoomAt(box.width / 2, box.height / 2, 1 / r.view.scale);
  }

  zoomAt(sx: number, sy: number, factor: number): void {
    const r = this.renderer;
    if (!r) return;
    const scale = Math.max(0.02, Math.min(32, r.view.scale * factor));
    const f = scale / r.view.scale;
    r.view = { scale, x: sx - (sx - r.view.x) * f, y: sy - (sy - r.view.y) * f };
    this.hooks.viewed(r.view);
    this.redraw();
  }

  pan(dx: number, dy: number): void {
    const r = this.renderer;
    if (!r) return;
    r.view = { ...r.view, x: r.view.x + dx, y: r.view.y + dy };
    this.hooks.viewed(r.view);
    this.redraw();
  }

  /** The colour of the drawing under a screen point. */
  sample(sx: number, sy: number): void {
    const r = this.renderer;
    const g = r?.screen.getContext("2d");
    if (!r || !g) return;
    const dpr = window.devicePixelRatio || 1;
    const d = g.getImageData(Math.round(sx * dpr), Math.round(sy * dpr), 1, 1).data;
    const hex = (v: number | undefined) => (v ?? 0).toString(16).padStart(2, "0");
    this.hooks.sampled(`#${hex(d[0])}${hex(d[1])}${hex(d[2])}`);
  }

  // --- painting ---

  private targetLayer(): string | null {
    if (this.tool === "mask-brush" || this.tool === "mask-eraser") return MASK;
    const layer = layerOf(this.meta, this.active);
    return layer && !layer.locked && layer.visible ? layer.id : null;
  }

  /** Starts a stroke at a document point; false when nothing may be painted. */
  beginStroke(x: number, y: number, pressure: number): boolean {
    if (this.stroke || this.tool === "move" || this.tool === "sampler") return false;
    const layer = this.targetLayer();
    if (!layer) return false;
    const erase = this.tool === "eraser" || this.tool === "mask-eraser";
    const settings = this.tool === "eraser" ? this.eraser : this.tool === "brush" ? this.brush : { ...this.maskBrush, color: MASK_TINT };
    this.busy++;
    this.stroke = { layer, erase, settings, last: null, carry: 0, before: new Map(), dabs: [] };
    if (layer === MASK) this.showMask = true;
    this.strokeTo(x, y, pressure);
    return true;
  }

  strokeTo(x: number, y: number, pressure: number): void {
    const s = this.stroke;
    if (!s) return;
    const dab = dabOf(x, y, pressure, s.settings);
    const { dabs, carry } = dabsAlong(s.last, dab, s.carry);
    s.last = dab;
    s.carry = carry;
    for (const d of dabs) this.paintDab(s, d);
  }

  private paintDab(s: Stroke, d: Dab): void {
    const { w, h } = this.meta.frame;
    const r = d.d / 2;
    const rect = { x0: d.x - r, y0: d.y - r, x1: d.x + r, y1: d.y + r };
    const t = tilesTouched(rect.x0, rect.y0, rect.x1, rect.y1, w, h);
    let tiles = this.layers.get(s.layer);
    if (!tiles) this.layers.set(s.layer, (tiles = new Map() as LayerTiles));
    const img = stamp(d.d, s.settings.hardness, s.settings.color);
    for (let ty = t.cy0; ty < t.cy1; ty++) {
      for (let tx = t.cx0; tx < t.cx1; tx++) {
        const wh = where(tx, ty);
        let tile = tiles.get(wh);
        if (!s.before.has(wh)) {
          if (!tile && s.erase) continue;
          // Copy on write: the canvas under its key stays as it was.
          s.before.set(wh, tile?.canvas);
          tile = { key: "", canvas: copyTile(tile?.canvas) };
          tiles.set(wh, tile);
        }
        if (!tile) continue;
        const g = ctx(tile.canvas);
        g.globalCompositeOperation = s.erase ? "destination-out" : "source-over";
        g.globalAlpha = d.alpha;
        g.drawImage(img, rect.x0 - tx * TILE, rect.y0 - ty * TILE, d.d, d.d);
      }
    }
    s.dabs.push(d);
    this.redraw(rect);
  }

  /** Ends the stroke; it becomes one step once its tiles are named. */
  endStroke(): void {
    const s = this.stroke;
    if (!s) return;
    this.stroke = null;
    const tiles = this.layers.get(s.layer) ?? (new Map() as LayerTiles);
    // Each tile's own canvas: the next stroke may begin before these are
    // named, and paints on a copy of them.
    const touched = [...s.before.keys()].map((wh) => {
      const canvas = tiles.get(wh)?.canvas;
      return { wh, canvas, px: pixelsOf(canvas ?? newTile()) };
    });
    if (this.strokeListeners.size > 0) {
      const painted = this.paintedArea(s.dabs);
      for (const fn of this.strokeListeners) fn(painted);
    }
    void this.enqueue(async () => {
      const encoded = await Promise.all(touched.map(async (t) => ({ wh: t.wh, e: await codec.encode(this.doc, t.px), canvas: t.canvas })));
      this.commitTiles(s.layer, encoded);
    }).finally(() => this.release());
  }

  /** Drops the stroke under way (a second finger came: it was a gesture). */
  cancelStroke(): void {
    const s = this.stroke;
    if (!s) return;
    this.stroke = null;
    const tiles = this.layers.get(s.layer);
    for (const [wh, before] of s.before) {
      const key = layerOf(this.meta, s.layer)?.tiles.find(([w]) => w === wh)?.[1];
      if (before && key) tiles?.set(wh, { key, canvas: before });
      else tiles?.delete(wh);
    }
    this.release();
    this.redraw();
  }

  private release(): void {
    this.busy--;
    if (this.busy === 0) for (const r of this.idleWaiters.splice(0)) r();
  }

  private idle(): Promise<void> {
    return this.busy === 0 ? Promise.resolve() : new Promise((r) => this.idleWaiters.push(r));
  }

  private enqueue<T>(job: () => T | Promise<T>): Promise<T> {
    const run = this.chain.then(job);
    this.chain = run.catch(() => undefined);
    return run;
  }

  // Records the new tiles of `layer` as one "tiles" step.
  private commitTiles(layer: string, encoded: { wh: string; e: codec.EncodedTile; canvas: TileCanvas | undefined }[], extra: Step[] = []): void {
    const target = layerOf(this.meta, layer);
    const tiles = this.layers.get(layer) ?? new Map<string, { key: string; canvas: TileCanvas }>();
    this.layers.set(layer, tiles);
    const current = new Map(target?.tiles ?? []);
    const before: Slot[] = [];
    const after: Slot[] = [];
    const made = new Map<string, Uint8Array>();
    for (const { wh, e, canvas } of encoded) {
      const old = current.get(wh) ?? "";
      nameTile(tiles, this.cache, wh, e.key, canvas);
      if (e.gz) made.set(e.key, e.gz);
      if (old === e.key) continue;
      before.push([wh, old]);
      after.push([wh, e.key]);
    }
    const steps: Step[] = [...extra];
    if (after.length > 0) steps.push({ t: "tiles", id: freshId(), layer, before, after });
    if (steps.length === 0) return;
    const step: Step = steps.length === 1 && steps[0] ? steps[0] : { t: "group", id: freshId(), steps };
    this.record(step, made);
  }

  private record(step: Step, tiles: ReadonlyMap<string, Uint8Array> = new Map()): void {
    if (!commit(this.meta, step)) return;
    this.sync.record({ kind: "do", step }, tiles);
    this.hooks.changed();
  }

  // The painted area of a stroke as a mask the size of the frame.
  private paintedArea(dabs: Dab[]): HTMLCanvasElement {
    const c = document.createElement("canvas");
    c.width = this.meta.frame.w;
    c.height = this.meta.frame.h;
    const g = c.getContext("2d");
    if (g) {
      g.fillStyle = "#fff";
      for (const d of dabs) {
        g.beginPath();
        g.arc(d.x, d.y, d.d / 2, 0, Math.PI * 2);
        g.fill();
      }
    }
    return c;
  }

  onStroke(fn: (painted: HTMLCanvasElement) => void): () => void {
    this.strokeListeners.add(fn);
    return () => this.strokeListeners.delete(fn);
  }

  // --- moving a layer ---

  beginMove(): boolean {
    const layer = layerOf(this.meta, this.active);
    if (!layer || layer.locked || this.stroke) return false;
    this.busy++;
    this.moving = { layer: layer.id, dx: 0, dy: 0 };
    return true;
  }

  moveBy(dx: number, dy: number): void {
    if (!this.moving) return;
    this.moving = { ...this.moving, dx: this.moving.dx + dx, dy: this.moving.dy + dy };
    this.redraw();
  }

  endMove(): void {
    const m = this.moving;
    if (!m) return;
    const dx = Math.round(m.dx);
    const dy = Math.round(m.dy);
    if (dx === 0 && dy === 0) {
      this.moving = null;
      this.release();
      this.redraw();
      return;
    }
    const { w, h } = this.meta.frame;
    const src = this.layers.get(m.layer) ?? (new Map() as LayerTiles);
    // The layer drawn shifted, tile by tile, into the tiles it lands on.
    const out = new Map<string, TileCanvas>();
    for (const [wh, t] of src) {
      const p = parseWhere(wh);
      if (!p) continue;
      const x0 = p.x * TILE + dx;
      const y0 = p.y * TILE + dy;
      const r = tilesTouched(x0, y0, x0 + TILE, y0 + TILE, w, h);
      for (let ty = r.cy0; ty < r.cy1; ty++)
        for (let tx = r.cx0; tx < r.cx1; tx++) {
          const k = where(tx, ty);
          let c = out.get(k);
          if (!c) out.set(k, (c = newTile()));
          ctx(c).drawImage(t.canvas, x0 - tx * TILE, y0 - ty * TILE);
        }
    }
    const touched = new Set([...src.keys(), ...out.keys()]);
    const fresh: LayerTiles = new Map();
    for (const [k, c] of out) fresh.set(k, { key: "", canvas: c });
    this.layers.set(m.layer, fresh);
    this.moving = null;
    const list = [...touched].map((wh) => ({ wh, canvas: out.get(wh), px: pixelsOf(out.get(wh) ?? newTile()) }));
    this.redraw();
    void this.enqueue(async () => {
      const encoded = await Promise.all(list.map(async (t) => ({ wh: t.wh, e: await codec.encode(this.doc, t.px), canvas: t.canvas })));
      this.commitTiles(m.layer, encoded);
    }).finally(() => this.release());
  }

  // --- layers ---

  addLayer(name: string): void {
    void this.enqueue(() => {
      const id = freshId();
      const index =
        Math.max(
          0,
          this.meta.layers.findIndex((l) => l.id === this.active),
        ) + 1;
      this.active = id;
      this.record({ t: "layer-add", id: freshId(), layer: id, index, props: propsOf(newLayer(id, name)) });
    });
  }

  deleteLayer(id: string): void {
    void this.enqueue(() => {
      const index = this.meta.layers.findIndex((l) => l.id === id);
      const layer = this.meta.layers[index];
      if (!layer || this.meta.layers.length < 2) return;
      this.record({ t: "layer-del", id: freshId(), layer: id, index, props: propsOf(layer) });
      if (this.active === id) this.active = this.meta.layers[Math.max(0, index - 1)]?.id ?? "";
      this.redraw();
    });
  }

  setLayer(id: string, props: Partial<LayerProps>): void {
    void this.enqueue(() => {
      const layer = layerOf(this.meta, id);
      if (!layer) return;
      const keys = Object.keys(props) as (keyof LayerProps)[];
      const before: Partial<LayerProps> = {};
      for (const k of keys) Object.assign(before, { [k]: layer[k] });
      if (keys.every((k) => before[k] === props[k])) return;
      this.record({ t: "layer-set", id: freshId(), layer: id, before, after: props });
      this.redraw();
    });
  }

  moveLayer(id: string, to: number): void {
    void this.enqueue(() => {
      const from = this.meta.layers.findIndex((l) => l.id === id);
      if (from < 0 || from === to) return;
      this.record({ t: "layer-move", id: freshId(), layer: id, from, to });
      this.redraw();
    });
  }

  clearLayer(id: string): void {
    void this.enqueue(() => {
      const layer = layerOf(this.meta, id);
      if (!layer || layer.locked || layer.tiles.length === 0) return;
      const step: Step = { t: "tiles", id: freshId(), layer: id, before: layer.tiles.map(([w, k]) => [w, k]), after: layer.tiles.map(([w]) => [w, ""]) };
      this.layers.set(id, new Map());
      this.record(step);
      this.redraw();
    });
  }

  /** A copy of layer `id` above it, named `name`, sharing its tiles: one step. */
  duplicateLayer(id: string, name: string): void {
    void this.enqueue(() => {
      const copy = freshId();
      const step = duplicateStep(this.meta, id, copy, name);
      if (!step) return;
      // The copy shows the original's canvases: a stroke copies a tile
      // before it paints on it, so the two never share a change.
      this.layers.set(copy, new Map(this.layers.get(id)));
      this.active = copy;
      this.record(step);
      this.redraw();
    });
  }

  /** Whether layer `id` can be merged into the one below it. */
  canMergeDown(id: string): boolean {
    return mergePlan(this.meta, id) !== null;
  }

  /** Layer `id` composed into the layer below it as the drawing shows the
   * two (its opacity and blend), and then removed: one step. */
  mergeDown(id: string): Promise<void> {
    return this.enqueue(async () => {
      const plan = mergePlan(this.meta, id);
      if (!plan) return;
      this.busy++;
      try {
        const lower = this.layers.get(plan.lower.id);
        const upper = this.layers.get(plan.upper.id);
        const composed = plan.wheres.map((wh) => {
          const canvas = newTile();
          const g = ctx(canvas);
          if (plan.bakeFill && plan.lower.fill) {
            g.fillStyle = plan.lower.fill;
            g.fillRect(0, 0, TILE, TILE);
          }
          const below = lower?.get(wh);
          if (below) g.drawImage(below.canvas, 0, 0);
          g.globalAlpha = plan.upper.opacity;
          g.globalCompositeOperation = OPS[plan.upper.blend];
          if (plan.upper.fill) {
            g.fillStyle = plan.upper.fill;
            g.fillRect(0, 0, TILE, TILE);
          }
          const above = upper?.get(wh);
          if (above) g.drawImage(above.canvas, 0, 0);
          return { wh, canvas };
        });
        const encoded = await Promise.all(composed.map(async (c) => ({ ...c, e: await codec.encode(this.doc, pixelsOf(c.canvas)) })));
        const step = mergeStep(
          this.meta,
          plan,
          encoded.map(({ wh, e }) => [wh, e.key]),
        );
        if (!step) return;
        const tiles = lower ?? (new Map() as LayerTiles);
        this.layers.set(plan.lower.id, tiles);
        const made = new Map<string, Uint8Array>();
        for (const { wh, e, canvas } of encoded) {
          if (e.key === "") {
            tiles.delete(wh);
            continue;
          }
          tiles.set(wh, { key: e.key, canvas });
          this.cache.put(e.key, canvas);
          if (e.gz) made.set(e.key, e.gz);
        }
        if (this.active === plan.upper.id) this.active = plan.lower.id;
        this.record(step, made);
        this.redraw();
      } finally {
        this.release();
      }
    });
  }

  /** A picture as a new layer above the active one, fitted into the frame
   * and centred; one step. */
  addImage(picture: ImageBitmap, name: string): Promise<void> {
    return this.enqueue(async () => {
      this.busy++;
      try {
        const { w, h } = this.meta.frame;
        const f = Math.min(1, w / picture.width, h / picture.height);
        const pw = Math.max(1, Math.round(picture.width * f));
        const ph = Math.max(1, Math.round(picture.height * f));
        const ox = Math.floor((w - pw) / 2);
        const oy = Math.floor((h - ph) / 2);
        const c = document.createElement("canvas");
        c.width = pw;
        c.height = ph;
        const g = c.getContext("2d");
        if (!g) return;
        g.drawImage(picture, 0, 0, pw, ph);
        const pieces = cut(g.getImageData(0, 0, pw, ph).data, pw, ph, ox, oy, w, h);
        const id = freshId();
        const index =
          Math.max(
            0,
            this.meta.layers.findIndex((l) => l.id === this.active),
          ) + 1;
        const add: Step = { t: "layer-add", id: freshId(), layer: id, index, props: propsOf(newLayer(id, name)) };
        const tiles: LayerTiles = new Map();
        const encoded = await Promise.all(
          [...pieces].map(async ([wh, px]) => {
            tiles.set(wh, { key: "", canvas: tileFromPixels(px) });
            return { wh, e: await codec.encode(this.doc, px.slice()), px };
          }),
        );
        // The new layer first, then its tiles, as one group.
        commit(this.meta, add);
        this.meta.history.undo.pop();
        this.layers.set(id, tiles);
        const made = new Map<string, Uint8Array>();
        const after: Slot[] = [];
        for (const { wh, e } of encoded) {
          const t = tiles.get(wh);
          if (e.key === "" || !t) {
            tiles.delete(wh);
            continue;
          }
          tiles.set(wh, { key: e.key, canvas: t.canvas });
          this.cache.put(e.key, t.canvas);
          if (e.gz) made.set(e.key, e.gz);
          after.push([wh, e.key]);
        }
        const layer = layerOf(this.meta, id);
        if (layer) layer.tiles = after;
        const group: Step = { t: "group", id: freshId(), steps: [add, { t: "tiles", id: freshId(), layer: id, before: after.map(([wh]) => [wh, ""]), after }] };
        this.meta.history.undo.push(group);
        this.meta.history.redo = [];
        this.active = id;
        this.sync.record({ kind: "do", step: group }, made);
        this.hooks.changed();
        this.redraw();
      } finally {
        this.release();
      }
    });
  }

  // --- history ---

  undo(): void {
    void this.enqueue(async () => {
      const step = undoStep(this.meta);
      if (step) await this.after({ kind: "undo", id: step.id });
    });
  }

  redo(): void {
    void this.enqueue(async () => {
      const step = redoStep(this.meta);
      if (step) await this.after({ kind: "redo", id: step.id });
    });
  }

  private async after(action: Action): Promise<void> {
    if (!this.meta.layers.some((l) => l.id === this.active)) this.active = this.meta.layers.at(-1)?.id ?? "";
    this.sync.record(action);
    this.hooks.changed();
    await this.showTiles();
  }

  // --- the document from elsewhere (open, another device, a stale answer) ---

  // The decoded tiles `meta` shows, fetched and decoded where missing.
  private async prepare(meta: Meta): Promise<void> {
    await this.ensure([...drawnKeys(meta)].filter((k) => !this.cache.get(k)));
  }

  private take(meta: Meta): void {
    this.meta = meta;
    if (!meta.layers.some((l) => l.id === this.active)) this.active = meta.layers.at(-1)?.id ?? "";
    this.show();
  }

  private async showTiles(): Promise<void> {
    await this.prepare(this.meta);
    this.show();
  }

  // Makes every layer's decoded tiles match its slots (those decoded);
  // redraws only the tiles that changed.
  private show(): void {
    const meta = this.meta;
    const changed: Rect[] = [];
    const seen = new Set<string>();
    for (const layer of [...meta.layers, meta.mask]) {
      seen.add(layer.id);
      let tiles = this.layers.get(layer.id);
      if (!tiles) this.layers.set(layer.id, (tiles = new Map() as LayerTiles));
      const slots = new Map(layer.tiles);
      for (const [wh, t] of [...tiles]) {
        if (slots.has(wh) || t.key === "") continue;
        tiles.delete(wh);
        changed.push(tileRect(wh));
      }
      for (const [wh, key] of slots) {
        const t = tiles.get(wh);
        if (t?.key === key || t?.key === "") continue;
        const canvas = this.cache.get(key);
        if (!canvas) continue;
        tiles.set(wh, { key, canvas });
        changed.push(tileRect(wh));
      }
    }
    for (const id of [...this.layers.keys()]) if (!seen.has(id)) this.layers.delete(id);
    this.cache.trim(drawnKeys(meta));
    if (changed.length > 16) this.redraw();
    else for (const r of changed) this.redraw(r);
    this.redraw();
    this.hooks.changed();
  }

  // Decoded tiles for `keys`: from this page's unsaved tiles, else from
  // the server in packs of at most PACK, asked for together so that the
  // first arrive early and are decoded while the others come.
  private async ensure(keys: string[]): Promise<void> {
    const fetch: string[] = [];
    await Promise.all(
      keys.map(async (k) => {
        const gz = this.sync.tiles.get(k);
        if (!gz) return fetch.push(k);
        this.cache.put(k, tileFromPixels(await codec.decode(gz)));
      }),
    );
    await Promise.all(
      packsOf(fetch, PACK).map(async (part) => {
        const entries = readPack(await this.source.pack(part));
        await Promise.all(entries.map(async (e) => this.cache.put(e.key, tileFromPixels(await codec.decode(e.data)))));
      }),
    );
  }

  private async mergeTile(base: string, ours: string, theirs: string): Promise<string> {
    const keys = [base, ours, theirs].filter((k) => k !== "" && !this.cache.get(k));
    await this.ensure(keys);
    const px = (k: string) => {
      const c = k === "" ? undefined : this.cache.get(k);
      return c ? new Uint8Array(pixelsOf(c).buffer) : null;
    };
    const e = await codec.merge(this.doc, px(base), px(ours), px(theirs));
    if (e.gz) {
      this.sync.tiles.set(e.key, e.gz);
      this.cache.put(e.key, tileFromPixels(await codec.decode(e.gz)));
    }
    return e.key;
  }

  // --- the whole picture ---

  /** The visible layers composed at the frame's size (or scaled to fit
   * `maxSide` on its long side). */
  flatten(maxSide?: number): HTMLCanvasElement {
    const { w, h } = this.meta.frame;
    const f = maxSide ? Math.min(1, maxSide / Math.max(w, h)) : 1;
    const c = document.createElement("canvas");
    c.width = Math.max(1, Math.round(w * f));
    c.height = Math.max(1, Math.round(h * f));
    const g = c.getContext("2d");
    if (!g) return c;
    g.scale(f, f);
    for (const layer of this.meta.layers) {
      if (!layer.visible || layer.opacity <= 0) continue;
      g.globalAlpha = layer.opacity;
      g.globalCompositeOperation = layer.blend === "normal" ? "source-over" : layer.blend;
      if (layer.fill) {
        g.fillStyle = layer.fill;
        g.fillRect(0, 0, w, h);
      }
      this.drawTiles(g, layer.id);
    }
    return c;
  }

  /** The mask in white where painted, or null when nothing is. */
  maskCanvas(): HTMLCanvasElement | null {
    if (this.meta.mask.tiles.length === 0) return null;
    const c = document.createElement("canvas");
    c.width = this.meta.frame.w;
    c.height = this.meta.frame.h;
    const g = c.getContext("2d");
    if (!g) return null;
    this.drawTiles(g, MASK);
    g.globalCompositeOperation = "source-in";
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
    return c;
  }

  /** Layer `id` (its fill and tiles) drawn fitted into the square canvas
   * `el` of side `side`: the layers list's thumbnail. */
  thumbnail(id: string, el: HTMLCanvasElement, side: number): void {
    const g = el.getContext("2d");
    if (!g) return;
    const { w, h } = this.meta.frame;
    const f = side / Math.max(w, h);
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, side, side);
    g.setTransform(f, 0, 0, f, (side - w * f) / 2, (side - h * f) / 2);
    const fill = layerOf(this.meta, id)?.fill;
    if (fill) {
      g.fillStyle = fill;
      g.fillRect(0, 0, w, h);
    }
    this.drawTiles(g, id);
  }

  private drawTiles(g: CanvasRenderingContext2D, id: string): void {
    for (const [wh, t] of this.layers.get(id) ?? []) {
      const p = parseWhere(wh);
      if (p) g.drawImage(t.canvas, p.x * TILE, p.y * TILE);
    }
  }

  /** Decoded tiles in memory, for the page's own figures. */
  decodedTiles(): number {
    let n = 0;
    for (const t of this.layers.values()) n += t.size;
    return Math.max(n, this.cache.size);
  }

  layer(id: string): Layer | undefined {
    return layerOf(this.meta, id);
  }

  snapshot(): Meta {
    return cloneMeta(this.meta);
  }
}

// Keys per tiles pack when fetching (the server takes up to 512): small
// enough that a large document's decoding starts long before its last pack.
const PACK = 96;

function tileRect(wh: string): Rect {
  const p = parseWhere(wh) ?? { x: 0, y: 0 };
  return { x0: p.x * TILE, y0: p.y * TILE, x1: p.x * TILE + TILE, y1: p.y * TILE + TILE };
}
