// The open canvas as the panels show it: its layers, the active one, what
// can be undone or redone, whether the mask or a visible layer holds
// pixels, the frame, the zoom and the save's state. The engine's hooks set
// it; nothing here changes the document.
import { computed, signal } from "@preact/signals";
import type { Blend, Meta } from "../../canvas/format";
import type { View } from "../../canvas/render";
import type { SyncState } from "../../canvas/sync";

export interface LayerView {
  id: string;
  name: string;
  locked: boolean;
  visible: boolean;
  opacity: number;
  blend: Blend;
  tiles: number;
}

/** The frame of a canvas whose project names no size. */
export const DEFAULT_SIDE = 1024;

/** What `meta` shows of itself (the part of the view a document decides). */
export function viewOf(meta: Meta) {
  return {
    layers: meta.layers.map((l): LayerView => ({
      id: l.id,
      name: l.name,
      locked: l.locked,
      visible: l.visible,
      opacity: l.opacity,
      blend: l.blend,
      tiles: l.tiles.length,
    })),
    canUndo: meta.history.undo.length > 0,
    canRedo: meta.history.redo.length > 0,
    maskPainted: meta.mask.tiles.length > 0,
    hasPixels: meta.layers.some((l) => l.visible && (l.tiles.length > 0 || l.fill !== null)),
    frame: { w: meta.frame.w, h: meta.frame.h },
  };
}

export function createView() {
  const view = {
    layers: signal<LayerView[]>([]),
    active: signal(""),
    canUndo: signal(false),
    canRedo: signal(false),
    maskPainted: signal(false),
    /** True when a visible layer holds pixels. */
    hasPixels: signal(false),
    frame: signal({ w: DEFAULT_SIDE, h: DEFAULT_SIDE }),
    /** Where the frame stands in the drawing: its left and top edge in CSS
     * pixels, and its scale (screen pixels per document pixel). */
    view: signal<View>({ scale: 1, x: 0, y: 0 }),
    saveState: signal<SyncState>("saved"),
    /** The server's words for the save it refused, or null. */
    saveRefusal: signal<string | null>(null),
  };
  return {
    ...view,
    /** The view's zoom in percent. */
    zoom: computed(() => Math.round(view.view.value.scale * 100)),
    /** Shows `meta` with layer `active` selected. */
    show(meta: Meta, active: string): void {
      const v = viewOf(meta);
      view.layers.value = v.layers;
      view.active.value = active;
      view.canUndo.value = v.canUndo;
      view.canRedo.value = v.canRedo;
      view.maskPainted.value = v.maskPainted;
      view.hasPixels.value = v.hasPixels;
      view.frame.value = v.frame;
    },
  };
}

export type CanvasView = ReturnType<typeof createView>;
