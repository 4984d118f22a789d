// Draws the document into the screen's canvas: the layers from the bottom
// up, each with its opacity and blend mode, composed over a checkerboard,
// then the live layer and the mask as a tint. A redraw can be limited to a
// rectangle of the document (a brush dab), so painting costs only what it
// touches.
import { TILE, parseWhere, type Blend, type Meta } from "./format";
import type { LayerTiles } from "./pixels";

export interface View {
  /** Screen pixels per document pixel. */
  scale: number;
  /** The document's origin on the screen, in CSS pixels. */
  x: number;
  y: number;
}

export interface Scene {
  meta: Meta;
  tiles: (layerId: string) => LayerTiles | undefined;
  /** A layer shown moved by (dx, dy) while the move tool drags it. */
  moving: { layer: string; dx: number; dy: number } | null;
  live: ImageBitmap | null;
  showMask: boolean;
}

export interface Rect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The smallest rectangle holding `a` and `b`. */
export function union(a: Rect | null, b: Rect): Rect {
  return a ? { x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) } : b;
}

/** Whether rectangles `a` and `b` share any area. */
export function overlaps(a: Rect, b: Rect): boolean {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

/** The compositing operation of each blend mode. */
export const OPS: Record<Blend, GlobalCompositeOperation> = {
  normal: "source-over",
  multiply: "multiply",
  screen: "screen",
  overlay: "overlay",
  darken: "darken",
  lighten: "lighten",
};

export class Renderer {
  private readonly compose = document.createElement("canvas");
  private checker: CanvasPattern | null = null;
  // The colour around the frame, from the canvas's CSS.
  private around = "#2a2a2e";
  view: View = { scale: 1, x: 0, y: 0 };

  constructor(readonly screen: HTMLCanvasElement) {}

  private dpr(): number {
    return window.devicePixelRatio || 1;
  }

  /** Matches the canvas to its box on the screen; true when it changed. */
  fitBox(): boolean {
    const r = this.screen.getBoundingClientRect();
    const w = Math.max(1, Math.round(r.width * this.dpr()));
    const h = Math.max(1, Math.round(r.height * this.dpr()));
    if (this.screen.width === w && this.screen.height === h) return false;
    this.screen.width = w;
    this.screen.height = h;
    this.compose.width = w;
    this.compose.height = h;
    this.around = getComputedStyle(this.screen).getPropertyValue("--canvas-around").trim() || "#2a2a2e";
    return true;
  }

  /** The document point under the screen point (CSS pixels of the canvas box). */
  toDoc(sx: number, sy: number): { x: number; y: number } {
    return { x: (sx - this.view.x) / this.view.scale, y: (sy - this.view.y) / this.view.scale };
  }

  /** Draws the scene; only `dirty` (document pixels) when given. */
  draw(scene: Scene, dirty?: Rect): void {
    const g = this.screen.getContext("2d");
    const c = this.compose.getContext("2d");
    if (!g || !c) return;
    const dpr = this.dpr();
    const { scale, x, y } = this.view;
    const { w, h } = scene.meta.frame;
    const s = scale * dpr;
    // The part of the screen to draw, in device pixels.
    let clip = { x0: 0, y0: 0, x1: this.screen.width, y1: this.screen.height };
    if (dirty) {
      clip = {
        x0: Math.max(0, Math.floor(dirty.x0 * s + x * dpr) - 1),
        y0: Math.max(0, Math.floor(dirty.y0 * s + y * dpr) - 1),
        x1: Math.min(this.screen.width, Math.ceil(dirty.x1 * s + x * dpr) + 1),
        y1: Math.min(this.screen.height, Math.ceil(dirty.y1 * s + y * dpr) + 1),
      };
      if (clip.x1 <= clip.x0 || clip.y1 <= clip.y0) return;
    }
    const cw = clip.x1 - clip.x0;
    const ch = clip.y1 - clip.y0;
    // The document rectangle visible in the clip, to pick the tiles.
    const d0 = { x: (clip.x0 / dpr - x) / scale, y: (clip.y0 / dpr - y) / scale };
    const d1 = { x: (clip.x1 / dpr - x) / scale, y: (clip.y1 / dpr - y) / scale };

    c.setTransform(1, 0, 0, 1, 0, 0);
    c.globalAlpha = 1;
    c.globalCompositeOperation = "source-over";
    c.clearRect(clip.x0, clip.y0, cw, ch);
    c.save();
    c.beginPath();
    c.rect(clip.x0, clip.y0, cw, ch);
    c.clip();
    c.setTransform(s, 0, 0, s, x * dpr, y * dpr);
    c.imageSmoothingEnabled = scale < 1;
    c.beginPath();
    c.rect(0, 0, w, h);
    c.clip();
    const drawLayer = (id: string, dx: number, dy: number) => {
      const tiles = scene.tiles(id);
      if (!tiles) return;
      for (const [wh, t] of tiles) {
        const p = parseWhere(wh);
        if (!p) continue;
        const tx = p.x * TILE + dx;
        const ty = p.y * TILE + dy;
        if (tx + TILE < d0.x || ty + TILE < d0.y || tx > d1.x || ty > d1.y) continue;
        c.drawImage(t.canvas, tx, ty);
      }
    };
    for (const layer of scene.meta.layers) {
      if (!layer.visible || layer.opacity <= 0) continue;
      c.globalAlpha = layer.opacity;
      c.globalCompositeOperation = OPS[layer.blend];
      const m = scene.moving?.layer === layer.id ? scene.moving : null;
      if (layer.fill) {
        c.fillStyle = layer.fill;
        c.fillRect(m?.dx ?? 0, m?.dy ?? 0, w, h);
      }
      drawLayer(layer.id, m?.dx ?? 0, m?.dy ?? 0);
    }
    c.globalCompositeOperation = "source-over";
    c.globalAlpha = 1;
    if (scene.live) c.drawImage(scene.live, 0, 0, w, h);
    if (scene.showMask) {
      c.globalAlpha = 0.45;
      drawLayer(scene.meta.mask.id, 0, 0);
    }
    c.restore();

    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = this.around;
    g.fillRect(clip.x0, clip.y0, cw, ch);
    g.save();
    g.beginPath();
    g.rect(clip.x0, clip.y0, cw, ch);
    g.clip();
    g.setTransform(s, 0, 0, s, x * dpr, y * dpr);
    g.fillStyle = this.checkerboard(g);
    g.fillRect(0, 0, w, h);
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(this.compose, clip.x0, clip.y0, cw, ch, clip.x0, clip.y0, cw, ch);
    g.restore();
  }

  private checkerboard(g: CanvasRenderingContext2D): CanvasPattern | string {
    if (this.checker) return this.checker;
    const p = document.createElement("canvas");
    p.width = 16;
    p.height = 16;
    const pg = p.getContext("2d");
    if (!pg) return "#fff";
    pg.fillStyle = "#ffffff";
    pg.fillRect(0, 0, 16, 16);
    pg.fillStyle = "#e4e4e8";
    pg.fillRect(0, 0, 8, 8);
    pg.fillRect(8, 8, 8, 8);
    this.checker = g.createPattern(p, "repeat");
    return this.checker ?? "#fff";
  }
}
