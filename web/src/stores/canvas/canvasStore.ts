// The canvas store, made of one small store per job: the view of the open
// document (view.ts), the tools (tools.ts) kept in the shared state
// (sharedState.ts), the server (transport.ts), the thumbnail
// (thumbnail.ts), the backups (backups.ts), the tab shell (tabShell.ts),
// the document's events (events.ts), the pictures in and out (pictures.ts)
// and what went wrong beside the drawing (notices.ts). It drives the
// canvas engine (web/src/canvas/): opening a project makes the engine and
// starts what follows it (with the parts other modules add by whileOpen),
// closing stops all of it; nothing is followed while no canvas is open.
import { computed, effect, signal } from "@preact/signals";
import type { ComponentChild } from "preact";
import { Refused } from "../../api/client";
import { CanvasEngine } from "../../canvas/engine";
import { MASK, type LayerProps } from "../../canvas/format";
import { attachInput } from "../../canvas/input";
import { browserOutbox, outboxKept } from "../../canvas/outbox";
import { t } from "../../i18n";
import { loader } from "../shared/loadState";
import { createBackups } from "./backups";
import { followDoc } from "./events";
import { createNotices } from "./notices";
import { createPictures } from "./pictures";
import { freshProjects, projects } from "./projects";
import { createSharedState } from "./sharedState";
import { tellTabShell } from "./tabShell";
import { createThumbnailer } from "./thumbnail";
import { createTools, type Tools } from "./tools";
import { docTransport, tilePacks } from "./transport";
import { DEFAULT_SIDE, createView } from "./view";

/** A panel another part of the page mounts beside the canvas. */
export interface SidePanel {
  id: string;
  render: () => ComponentChild;
}

/** What another part of the page lays over the drawing (a generation's
 * progress, its results); `cancel` answers Escape, true when it cancelled
 * something. */
export interface Overlay extends SidePanel {
  cancel?: () => boolean;
}

// The tools' settings, handed to `e` whenever one changes; the answer stops.
function handTools(tools: Tools, e: CanvasEngine): () => void {
  return effect(() => {
    e.tool = tools.tool.value;
    e.brush = { ...tools.brush.value };
    e.eraser = { ...tools.eraser.value };
    e.maskBrush = { ...tools.maskBrush.value };
    e.showMask = tools.showMask.value;
  });
}

export function createCanvasStore() {
  // The id of the project whose canvas is open, or null.
  const openId = signal<string | null>(null);
  /** The open project's record, as the projects' list has it now. */
  const project = computed(() => (openId.value === null ? null : (projects.value?.find((p) => p.id === openId.value) ?? null)));
  /** Panels another screen part mounts beside the canvas (the generate
   * panel, fast mode): each a component the canvas screen renders. */
  const sidePanels = signal<readonly SidePanel[]>([]);
  const overlays = signal<readonly Overlay[]>([]);
  const notices = createNotices();
  const view = createView();
  let current: CanvasEngine | null = null;
  let detachInput: (() => void) | null = null;
  // What the open canvas started, stopped when it closes.
  const stops: (() => void)[] = [];
  // The parts other modules start with each canvas.
  const parts: (() => () => void)[] = [];
  const engine = () => current;
  const tools = createTools({ shared: () => shared.saveSoon(), shown: () => current?.redraw() });
  const shared = createSharedState(tools, notices);
  const pictures = createPictures(engine);
  const backups = createBackups(() => project.peek()?.doc ?? null, pictures.saved);

  const refresh = () => {
    if (current) view.show(current.meta, current.active);
  };

  async function openCanvas(pid: string): Promise<void> {
    close();
    const p = (await freshProjects()).find((x) => x.id === pid);
    if (!p) throw new Refused(404, t("canvas.no_project"));
    openId.value = pid;
    stops.push(tellTabShell(project));
    if (!(await outboxKept())) notices.set("outbox", t("canvas.outbox_memory"));
    const thumbs = createThumbnailer(p.id, (side) => current?.flatten(side) ?? null, notices);
    const e = new CanvasEngine(
      p.doc,
      docTransport(p.doc),
      tilePacks,
      browserOutbox(p.doc, (n) => notices.set("aside", t("canvas.outbox_aside", { n }))),
      {
        changed: refresh,
        saveState: (s) => {
          view.saveState.value = s;
          view.saveRefusal.value = current?.sync.refusal?.detail ?? null;
        },
        failed: (err) => notices.failed("work", "canvas.work_failed", err),
        saved: thumbs.soon,
        sampled: (color) => tools.setColor(color),
        viewed: (v) => (view.view.value = { ...v }),
      },
      { w: p.width ?? DEFAULT_SIDE, h: p.height ?? DEFAULT_SIDE, layerName: t("canvas.layer_name", { n: 1 }) },
    );
    current = e;
    stops.push(
      thumbs.stop,
      handTools(tools, e),
      shared.follow(),
      followDoc(p.doc, { sync: e.sync, present: () => project.peek() !== null, changed: backups.changed, refreshProject: freshProjects, notices }),
    );
    await e.open();
    notices.background("tiles", "canvas.tiles_failed", e.loaded);
    refresh();
    shared.load();
    for (const part of parts) stops.push(part());
  }

  function close(): void {
    detachInput?.();
    detachInput = null;
    current?.detach();
    current = null;
    for (const stop of stops.splice(0)) stop();
    openId.value = null;
    backups.reset();
    notices.clear();
  }

  return {
    project,
    sidePanels,
    overlays,
    /** Opening project `pid`'s canvas: `opening.run(pid)`. */
    opening: loader(openCanvas, () => undefined),
    close,
    /** Starts `part` with each canvas once it is open (and now, when one
     * is), and stops it with the answer when the canvas closes. */
    whileOpen: (part: () => () => void): void => {
      parts.push(part);
      if (current && openId.peek() !== null) stops.push(part());
    },
    /** The lines of what went wrong in the background, in the page's words. */
    notices: notices.lines,
    layers: view.layers,
    active: view.active,
    canUndo: view.canUndo,
    canRedo: view.canRedo,
    maskPainted: view.maskPainted,
    hasPixels: view.hasPixels,
    frame: view.frame,
    zoom: view.zoom,
    view: view.view,
    saveState: view.saveState,
    saveRefusal: view.saveRefusal,
    tool: tools.tool,
    brush: tools.brush,
    eraser: tools.eraser,
    maskBrush: tools.maskBrush,
    recentColors: tools.recentColors,
    showMask: tools.showMask,
    setTool: tools.setTool,
    setSettings: tools.setSettings,
    setColor: tools.setColor,
    setShowMask: tools.setShowMask,
    backups: backups.backups,
    backupList: backups.backupList,
    backupNow: backups.backupNow,
    restore: backups.restore,
    ...pictures,

    /** Gives the engine its screen canvas; the answer takes it back. */
    attach: (el: HTMLCanvasElement): (() => void) => {
      const e = current;
      if (!e) return () => undefined;
      e.attach(el);
      detachInput = attachInput(el, e);
      return () => {
        detachInput?.();
        detachInput = null;
        e.detach();
      };
    },
    redraw: () => current?.redraw(),
    fit: () => current?.view.fit(),
    actualSize: () => current?.view.actualSize(),
    zoomBy: (factor: number): void => {
      const r = current?.renderer;
      if (!r) return;
      const box = r.screen.getBoundingClientRect();
      current?.view.zoomAt(box.width / 2, box.height / 2, factor);
    },
    selectLayer: (id: string): void => {
      if (!current) return;
      current.active = id;
      view.active.value = id;
    },
    addLayer: () => current?.commands.add(t("canvas.layer_name", { n: view.layers.value.length + 1 })),
    deleteLayer: (id: string) => current?.commands.delete(id),
    setLayer: (id: string, props: Partial<LayerProps>) => current?.commands.set(id, props),
    /** Moves layer `id` to position `to` (0 is the bottom). */
    moveLayer: (id: string, to: number) => current?.commands.move(id, to),
    clearLayer: (id: string) => current?.commands.clear(id),
    /** A copy of layer `id` right above it, named `name`: one undo step. */
    duplicateLayer: (id: string, name: string) => current?.commands.duplicate(id, name),
    /** Whether layer `id` can be merged into the layer below it. */
    canMergeDown: (id: string): boolean => current?.canMergeDown(id) ?? false,
    /** Layer `id` merged into the layer below it: one undo step. */
    mergeDown: (id: string): void => {
      current?.commands.mergeDown(id).catch((err: unknown) => notices.failed("work", "canvas.work_failed", err));
    },
    /** Draws layer `id` fitted into the square canvas `el` of side `side`. */
    drawThumbnail: (id: string, el: HTMLCanvasElement, side: number) => current?.thumbnail(id, el, side),
    clearMask: () => current?.commands.clear(MASK),
    undo: () => current?.undo(),
    redo: () => current?.redo(),
  };
}

export type CanvasStore = ReturnType<typeof createCanvasStore>;
