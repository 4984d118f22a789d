// Pictures into and out of the open canvas, for the panels beside it: a
// picture or a library item as a new layer, the visible layers and the
// mask as PNG, the live layer drawn over them, the painted area of each
// stroke, and the moment everything painted is saved.
import { bytesAt } from "../../api/client";
import type { CanvasEngine } from "../../canvas/engine";
import { t } from "../../i18n";
import { download } from "../../shell/download";
import { reportFault } from "../shared/fault";

function png(c: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error("png"))), "image/png"));
}

/** `engine()` is the open canvas's engine, or null. */
export function createPictures(engine: () => CanvasEngine | null) {
  const addImageLayer = async (blob: Blob, name: string): Promise<void> => {
    const e = engine();
    if (!e) return;
    const bitmap = await createImageBitmap(blob);
    try {
      await e.commands.addImage(bitmap, name);
    } finally {
      bitmap.close();
    }
  };
  return {
    /** `blob` as a new layer named `name`, above the active one: one undo step. */
    addImageLayer,
    /** A library picture as a new layer. */
    addLibraryLayer: async (itemId: string, name: string): Promise<void> => {
      await addImageLayer(await bytesAt(`/api/library/${encodeURIComponent(itemId)}/image`), name);
    },
    /** The visible layers composed at the frame's size, as PNG. */
    flattenPng: (): Promise<Blob> => {
      const c = engine()?.flatten();
      if (!c) return Promise.reject(new Error(t("canvas.not_open")));
      return png(c);
    },
    /** Each layer as a PNG of the frame's size, one download each, made
     * in the page: the way on when the server will not save the work. */
    exportLayers: async (): Promise<void> => {
      const e = engine();
      if (!e) return;
      for (const [i, layer] of e.meta.layers.entries())
        await download(await png(e.layerCanvas(layer.id)), `${String(i + 1).padStart(2, "0")} ${layer.name.replace(/[\\/:*?"<>|]/g, "_")}.png`);
    },
    /** The painted mask (white where painted) at the frame's size, or null. */
    maskPng: async (): Promise<Blob | null> => {
      const c = engine()?.maskCanvas();
      return c ? png(c) : null;
    },
    /** A picture drawn over the layers (the live brush's answer), or none. */
    setLiveImage: (img: ImageBitmap | null): void => {
      const e = engine();
      if (!e) return;
      e.live = img;
      e.redraw();
    },
    /** Calls `fn` after each stroke with the painted area as a PNG mask
     * (white where the stroke went) at the frame's size; the answer
     * unsubscribes. */
    onStroke: (fn: (mask: Blob) => void): (() => void) => {
      return (
        engine()?.onStroke((c) => {
          png(c).then(fn).catch(reportFault);
        }) ?? (() => undefined)
      );
    },
    /** Resolves once the server holds everything painted so far. */
    saved: (): Promise<void> => {
      return engine()?.sync.saved() ?? Promise.resolve();
    },
  };
}
