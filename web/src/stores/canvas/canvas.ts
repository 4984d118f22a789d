// The open project's canvas: it drives the canvas engine (web/src/canvas/)
// and shows its state as signals for the panels. The engine keeps the
// document, its tiles, the history and the save road; the store wires it to
// the typed client, the event channel, the shared state, the backups, the
// project's thumbnail and the tab shell.
import { computed, effect, signal } from "@preact/signals";
import { Refused, answer, api, bytesAt, type Ok } from "../../api/client";
import { connected, on } from "../../events/connection";
import { ORIGIN } from "../../events/origin";
import { t, type TextKey } from "../../i18n";
import type { BrushSettings } from "../../canvas/brush";
import { CanvasEngine, type Tool } from "../../canvas/engine";
import { MASK, type Blend, type LayerProps, type Meta } from "../../canvas/format";
import { attachInput } from "../../canvas/input";
import { browserOutbox, outboxKept } from "../../canvas/outbox";
import type { DocRecord, PutAnswer, SyncState, Transport } from "../../canvas/sync";
import { post } from "../../shell/tab";
import { onFreeze } from "../../shell/freeze";
import { failed, loader } from "../shared/loadState";
import { freshProjects, projects } from "./projects";

export type Backup = Ok<"/api/shared/backups/{doc}", "get">["backups"][number];

export interface LayerView {
  id: string;
  name: string;
  locked: boolean;
  visible: boolean;
  opacity: number;
  blend: Blend;
  tiles: number;
}

const DEFAULT_SIZE = 1024;
const THUMB_SIDE = 512;
const THUMB_EVERY_MS = 5000;
const RECENT_COLORS = 12;

// The id of the project whose canvas is open, or null.
const openId = signal<string | null>(null);
/** The open project's record, as the projects' list has it now. */
export const project = computed(() => (openId.value === null ? null : (projects.value?.find((p) => p.id === openId.value) ?? null)));
export const layers = signal<LayerView[]>([]);
export const active = signal("");
export const tool = signal<Tool>("brush");
export const brush = signal<BrushSettings>({ size: 24, hardness: 0.7, opacity: 1, color: "#1e1e24" });
export const eraser = signal<BrushSettings>({ size: 48, hardness: 0.7, opacity: 1, color: "#000000" });
export const maskBrush = signal<BrushSettings>({ size: 64, hardness: 0.8, opacity: 1, color: "#ff2d6f" });
export const recentColors = signal<string[]>([]);
export const saveState = signal<SyncState>("saved");
export const canUndo = signal(false);
export const canRedo = signal(false);
export const maskPainted = signal(false);
export const showMask = signal(true);
export const frame = signal({ w: DEFAULT_SIZE, h: DEFAULT_SIZE });
export const backups = signal<Backup[] | null>(null);
/** The view's zoom in percent. */
export const zoom = signal(100);
/** True when a visible layer holds pixels. */
export const hasPixels = signal(false);
/** Panels another screen part mounts beside the canvas (the generate
 * panel, fast mode): each a component the canvas screen renders. */
export const sidePanels = signal<readonly { id: string; render: () => preact.ComponentChild }[]>([]);

// What went wrong beside the drawing, by its source: a thumbnail or the
// shared state the server refused, or unsaved work that only the page's
// memory keeps. The next success of the same source clears its line.
type Quiet = "thumb" | "state" | "outbox" | "project";
const troubles = signal<Readonly<Partial<Record<Quiet, string>>>>({});
/** The lines of what went wrong in the background, in the page's words. */
export const notices = computed(() => Object.values(troubles.value));

function trouble(source: Quiet, text: string | null): void {
  const { [source]: _old, ...rest } = troubles.peek();
  troubles.value = text === null ? rest : { ...rest, [source]: text };
}

/** Runs `work` in the background: its refusal becomes the line of `source`
 * (`key` with the refusal's words as {detail}), its success clears it. */
function background(source: Quiet, key: TextKey, work: Promise<unknown>): void {
  void work.then(
    () => trouble(source, null),
    (e: unknown) => {
      const s = failed(e);
      if (s.state === "failed") trouble(source, t(key, { detail: s.refusal }));
    },
  );
}

let engine: CanvasEngine | null = null;
let detachInput: (() => void) | null = null;
let sharedState: Record<string, unknown> = {};
let stateTimer: ReturnType<typeof setTimeout> | null = null;
let lastThumb = 0;
let thumbTimer: ReturnType<typeof setTimeout> | null = null;

function refresh(): void {
  const e = engine;
  if (!e) return;
  const m = e.meta;
  layers.value = m.layers.map((l) => ({
    id: l.id,
    name: l.name,
    locked: l.locked,
    visible: l.visible,
    opacity: l.opacity,
    blend: l.blend,
    tiles: l.tiles.length,
  }));
  active.value = e.active;
  canUndo.value = m.history.undo.length > 0;
  canRedo.value = m.history.redo.length > 0;
  maskPainted.value = m.mask.tiles.length > 0;
  hasPixels.value = e.hasPixels();
  frame.value = { w: m.frame.w, h: m.frame.h };
}

function transport(doc: string): Transport {
  return {
    async getDoc(): Promise<DocRecord | null> {
      const r = await api.GET("/api/shared/doc/{mode}", { params: { path: { mode: doc } } });
      if (r.response.status === 404) return null;
      const rec = await answer(Promise.resolve(r));
      return { rev: rec.rev, meta: rec.meta, extra: rec.extra };
    },
    async missing(keys) {
      return (await answer(api.POST("/api/shared/missing", { body: { keys } }))).missing;
    },
    async putTile(key, gz) {
      await answer(
        api.PUT("/api/shared/tile/{key}", {
          params: { path: { key } },
          body: "",
          bodySerializer: () => new Blob([gz.slice()]),
          headers: { "Content-Type": "application/octet-stream" },
        }),
      );
    },
    async putDoc(meta: Meta, extra: unknown, baseRev: number | null): Promise<PutAnswer> {
      const r = await api.PUT("/api/shared/doc/{mode}", { params: { path: { mode: doc } }, body: { meta, extra, origin: ORIGIN, base_rev: baseRev } });
      if (r.response.status === 409 && r.error && typeof r.error === "object" && "detail" in r.error) {
        const e: unknown = r.error;
        if (typeof e === "object" && e !== null && "detail" in e) {
          if (e.detail === "stale_rev" && "rev" in e && "meta" in e)
            return { kind: "stale", record: { rev: typeof e.rev === "number" ? e.rev : 0, meta: e.meta, extra: "extra" in e ? e.extra : null } };
          if (e.detail === "missing_tiles" && "missing" in e && Array.isArray(e.missing))
            return { kind: "missing", keys: e.missing.filter((k): k is string => typeof k === "string") };
        }
      }
      return { kind: "ok", rev: (await answer(Promise.resolve(r))).rev };
    },
  };
}

async function pack(keys: string[]): Promise<ArrayBuffer> {
  const r = await api.POST("/api/shared/tiles", { body: { keys }, parseAs: "arrayBuffer" });
  return answer(Promise.resolve(r));
}

function thumbnailSoon(): void {
  const p = project.value;
  if (!p || thumbTimer !== null) return;
  const wait = Math.max(0, lastThumb + THUMB_EVERY_MS - Date.now());
  thumbTimer = setTimeout(() => {
    thumbTimer = null;
    lastThumb = Date.now();
    const c = engine?.flatten(THUMB_SIDE);
    c?.toBlob((png) => {
      if (!png) return;
      // A failed thumbnail is said and tried again after the next save.
      background(
        "thumb",
        "canvas.thumb_failed",
        answer(
          api.PUT("/api/projects/{pid}/thumb", {
            params: { path: { pid: p.id } },
            body: "",
            bodySerializer: () => png,
            headers: { "Content-Type": "image/png" },
          }),
        ),
      );
    }, "image/png");
  }, wait);
}

async function openCanvas(pid: string): Promise<void> {
  close();
  const p = (await freshProjects()).find((x) => x.id === pid);
  if (!p) throw new Refused(404, t("canvas.no_project"));
  openId.value = pid;
  if (!(await outboxKept())) trouble("outbox", t("canvas.outbox_memory"));
  const e = new CanvasEngine(
    p.doc,
    transport(p.doc),
    { pack },
    browserOutbox(p.doc),
    {
      changed: refresh,
      saveState: (s) => (saveState.value = s),
      saved: thumbnailSoon,
      sampled: (color) => setColor(color),
      zoomed: (scale) => (zoom.value = Math.round(scale * 100)),
    },
    { w: p.width ?? DEFAULT_SIZE, h: p.height ?? DEFAULT_SIZE, layerName: t("canvas.layer_name", { n: 1 }) },
  );
  engine = e;
  applySettings();
  await e.open();
  refresh();
  background("state", "canvas.state_load_failed", loadSharedState());
}

/** Opening project `pid`'s canvas: `opening.run(pid)`. */
export const opening = loader(openCanvas, () => undefined);

export function close(): void {
  detachInput?.();
  detachInput = null;
  engine?.detach();
  engine = null;
  openId.value = null;
  backups.value = null;
  troubles.value = {};
}

// The tab shell is told the open project, its name and address whenever
// one opens, is renamed or is left (a state without a project).
let told: string | null = null;
effect(() => {
  const p = project.value;
  const now = p ? `${p.id}\n${p.name}` : null;
  if (now === told) return;
  told = now;
  post(p ? { type: "velmora:tab-state", projectId: p.id, title: p.name, url: location.href } : { type: "velmora:tab-state", url: location.href });
});

/** Gives the engine its screen canvas; the answer takes it back. */
export function attach(el: HTMLCanvasElement): () => void {
  const e = engine;
  if (!e) return () => undefined;
  e.attach(el);
  detachInput = attachInput(el, e);
  return () => {
    detachInput?.();
    detachInput = null;
    e.detach();
  };
}

export function redraw(): void {
  engine?.redraw();
}

// --- tools ---

function applySettings(): void {
  const e = engine;
  if (!e) return;
  e.tool = tool.value;
  e.brush = { ...brush.value };
  e.eraser = { ...eraser.value };
  e.maskBrush = { ...maskBrush.value };
  e.showMask = showMask.value;
}

export function setTool(next: Tool): void {
  tool.value = next;
  if (next === "mask-brush" || next === "mask-eraser") showMask.value = true;
  applySettings();
  engine?.redraw();
}

type Settings = "brush" | "eraser" | "maskBrush";
const SETTINGS = { brush, eraser, maskBrush };

export function setSettings(which: Settings, change: Partial<BrushSettings>): void {
  SETTINGS[which].value = { ...SETTINGS[which].value, ...change };
  applySettings();
  saveSharedSoon();
}

/** Takes `color` for the brush and puts it first among the recent colours. */
export function setColor(color: string): void {
  brush.value = { ...brush.value, color };
  recentColors.value = [color, ...recentColors.value.filter((c) => c !== color)].slice(0, RECENT_COLORS);
  applySettings();
  saveSharedSoon();
}

export function setShowMask(on: boolean): void {
  showMask.value = on;
  applySettings();
  engine?.redraw();
}

export function fit(): void {
  engine?.fit();
}

export function actualSize(): void {
  engine?.actualSize();
}

export function zoomBy(factor: number): void {
  const r = engine?.renderer;
  if (!r) return;
  const box = r.screen.getBoundingClientRect();
  engine?.zoomAt(box.width / 2, box.height / 2, factor);
}

// --- layers and history ---

export function selectLayer(id: string): void {
  if (!engine) return;
  engine.active = id;
  active.value = id;
}

export function addLayer(): void {
  engine?.addLayer(t("canvas.layer_name", { n: layers.value.length + 1 }));
}

export function deleteLayer(id: string): void {
  engine?.deleteLayer(id);
}

export function setLayer(id: string, props: Partial<LayerProps>): void {
  engine?.setLayer(id, props);
}

/** Moves layer `id` to position `to` (0 is the bottom). */
export function moveLayer(id: string, to: number): void {
  engine?.moveLayer(id, to);
}

export function clearLayer(id: string): void {
  engine?.clearLayer(id);
}

export function clearMask(): void {
  engine?.clearLayer(MASK);
}

export function undo(): void {
  engine?.undo();
}

export function redo(): void {
  engine?.redo();
}

// --- pictures in and out ---

/** `blob` as a new layer named `name`, above the active one: one undo step. */
export async function addImageLayer(blob: Blob, name: string): Promise<void> {
  const e = engine;
  if (!e) return;
  const bitmap = await createImageBitmap(blob);
  try {
    await e.addImage(bitmap, name);
  } finally {
    bitmap.close();
  }
}

/** A library picture as a new layer. */
export async function addLibraryLayer(itemId: string, name: string): Promise<void> {
  await addImageLayer(await bytesAt(`/api/library/${encodeURIComponent(itemId)}/image`), name);
}

function png(c: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error("png"))), "image/png"));
}

/** The visible layers composed at the frame's size, as PNG. */
export function flattenPng(): Promise<Blob> {
  const c = engine?.flatten();
  if (!c) return Promise.reject(new Error(t("canvas.not_open")));
  return png(c);
}

/** The painted mask (white where painted) at the frame's size, or null. */
export async function maskPng(): Promise<Blob | null> {
  const c = engine?.maskCanvas();
  return c ? png(c) : null;
}

/** A picture drawn over the layers (the live brush's answer), or none. */
export function setLiveImage(img: ImageBitmap | null): void {
  if (!engine) return;
  engine.live = img;
  engine.redraw();
}

/** Calls `fn` after each stroke with the painted area as a PNG mask (white
 * where the stroke went) at the frame's size; the answer unsubscribes. */
export function onStroke(fn: (mask: Blob) => void): () => void {
  return engine?.onStroke((c) => void png(c).then(fn, () => undefined)) ?? (() => undefined);
}

/** Resolves once the server holds everything painted so far. */
export function saved(): Promise<void> {
  return engine?.sync.saved() ?? Promise.resolve();
}

// --- backups ---

async function fetchBackups(): Promise<Backup[]> {
  const p = project.value;
  if (!p) return [];
  return (await answer(api.GET("/api/shared/backups/{doc}", { params: { path: { doc: p.doc } } }))).backups;
}

/** The open document's backups, newest first: `backupList.run()`. */
export const backupList = loader(fetchBackups, (list) => {
  backups.value = list;
});

export async function backupNow(): Promise<void> {
  const p = project.value;
  if (!p) return;
  await saved();
  await answer(api.POST("/api/shared/backups/{doc}/now", { params: { path: { doc: p.doc } } }));
  await backupList.run();
}

/** Restores backup `name`; the "shared-doc" event that follows brings it. */
export async function restore(name: string): Promise<void> {
  const p = project.value;
  if (!p) return;
  await answer(api.POST("/api/shared/backups/{doc}/{name}/restore", { params: { path: { doc: p.doc, name } }, body: { origin: "restore" } }));
  await backupList.run();
}

// --- the shared state: recent colours and brush settings ---

function isBrush(v: unknown): v is BrushSettings {
  return (
    typeof v === "object" &&
    v !== null &&
    "size" in v &&
    typeof v.size === "number" &&
    "hardness" in v &&
    typeof v.hardness === "number" &&
    "opacity" in v &&
    typeof v.opacity === "number" &&
    "color" in v &&
    typeof v.color === "string"
  );
}

function takeShared(state: Record<string, unknown>): void {
  sharedState = state;
  const colors = state.recentColors;
  if (Array.isArray(colors)) recentColors.value = colors.filter((c): c is string => typeof c === "string" && /^#[0-9a-f]{6}$/i.test(c)).slice(0, RECENT_COLORS);
  for (const which of ["brush", "eraser", "maskBrush"] as const) {
    const v = state[which];
    if (isBrush(v)) SETTINGS[which].value = { ...v };
  }
  applySettings();
}

async function loadSharedState(): Promise<void> {
  const r = await answer(api.GET("/api/shared/state"));
  if (r.state && typeof r.state === "object") takeShared(r.state);
}

function saveSharedSoon(): void {
  if (stateTimer !== null) clearTimeout(stateTimer);
  stateTimer = setTimeout(() => {
    stateTimer = null;
    // Every member of the state stays as it was, but ours.
    const state = { ...sharedState, recentColors: recentColors.value, brush: brush.value, eraser: eraser.value, maskBrush: maskBrush.value };
    sharedState = state;
    background("state", "canvas.state_save_failed", answer(api.PUT("/api/shared/state", { body: { state, origin: ORIGIN } })));
  }, 800);
}

on("shared-state", (e) => {
  if (e.origin !== ORIGIN) takeShared(e.state);
});

on("shared-doc", (e) => {
  const p = project.value;
  if (!p || !engine || e.mode !== p.doc) return;
  if (e.origin !== ORIGIN) engine.sync.remoteSaved(e.rev);
  if (backups.value !== null) void backupList.run();
});

on("hello", () => {
  if (!engine || !project.value) return;
  // Its record as it is now: another tab may have renamed it meanwhile.
  background("project", "canvas.project_failed", freshProjects());
  // Whatever changed while the connection was down, and what waits here.
  engine.sync.remoteSaved(-1);
  engine.sync.flush();
});

onFreeze(() => engine?.sync.flush());

/** Whether the event connection is up (for the status of saving). */
export const online = computed(() => connected.value);
