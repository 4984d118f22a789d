// The drawing on the screen: the renderer of the screen's canvas, redraws
// gathered into one a frame (only the rectangle painted, when that is all
// that changed) with the work that must come before it, and the view's
// fit, zoom and pan.
import { Renderer, union, type Rect, type Scene, type View } from "./render";

const MARGIN = 32;
const MIN_SCALE = 0.02;
const MAX_SCALE = 32;

/** The view that shows a frame of `w` × `h` whole and centred in a box. */
export function fitted(box: { width: number; height: number }, w: number, h: number): View {
  const scale = Math.min((box.width - MARGIN) / w, (box.height - MARGIN) / h);
  const s = scale > 0 ? scale : 1;
  return { scale: s, x: (box.width - w * s) / 2, y: (box.height - h * s) / 2 };
}

/** `view` zoomed by `factor` about the screen point (sx, sy), within bounds. */
export function zoomed(view: View, sx: number, sy: number, factor: number): View {
  const scale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, view.scale * factor));
  const f = scale / view.scale;
  return { scale, x: sx - (sx - view.x) * f, y: sy - (sy - view.y) * f };
}

export class CanvasView {
  renderer: Renderer | null = null;
  private frame = 0;
  private dirty: Rect | null = null;
  private full = false;
  private readonly before = new Set<() => void>();
  /** True while the document's tiles are still coming. */
  loading = false;

  constructor(
    private readonly scene: () => Scene,
    private readonly onView: (view: View) => void,
  ) {}

  attach(screen: HTMLCanvasElement): void {
    this.renderer = new Renderer(screen);
    this.renderer.fitBox();
    this.busy(this.loading);
    this.fit();
  }

  /** Whether the document's tiles are still coming: the drawing says so
   * to assistive technology (aria-busy). */
  busy(loading: boolean): void {
    this.loading = loading;
    this.renderer?.screen.setAttribute("aria-busy", String(loading));
  }

  /** The document rectangle the screen shows, or null with no screen. */
  inView(): Rect | null {
    const r = this.renderer;
    if (!r) return null;
    const box = r.screen.getBoundingClientRect();
    const a = r.toDoc(0, 0);
    const b = r.toDoc(box.width, box.height);
    return { x0: a.x, y0: a.y, x1: b.x, y1: b.y };
  }

  detach(): void {
    this.renderer = null;
  }

  /** Asks for a redraw of `rect` (document pixels), or of everything. */
  redraw(rect?: Rect): void {
    if (!rect) this.full = true;
    else if (!this.full) this.dirty = union(this.dirty, rect);
    this.ask();
  }

  /** Runs `fn` once before the next frame is drawn, however often it is
   * asked for meanwhile; what it asks to redraw is drawn in that frame. */
  beforeFrame(fn: () => void): void {
    this.before.add(fn);
    this.ask();
  }

  private ask(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      const before = [...this.before];
      this.before.clear();
      // Their redraws join this frame's; a failing one leaves the next
      // frame free to be asked for.
      try {
        for (const fn of before) fn();
      } finally {
        this.frame = 0;
      }
      const r = this.renderer;
      if (!r || (!this.full && !this.dirty)) return;
      if (r.fitBox()) this.full = true;
      r.draw(this.scene(), this.full ? undefined : (this.dirty ?? undefined));
      this.full = false;
      this.dirty = null;
    });
  }

  // The view moved or zoomed.
  private set(view: View): void {
    if (!this.renderer) return;
    this.renderer.view = view;
    this.onView(view);
    this.redraw();
  }

  fit(): void {
    const r = this.renderer;
    if (!r) return;
    const { w, h } = this.scene().meta.frame;
    this.set(fitted(r.screen.getBoundingClientRect(), w, h));
  }

  actualSize(): void {
    const r = this.renderer;
    if (!r) return;
    const box = r.screen.getBoundingClientRect();
    this.zoomAt(box.width / 2, box.height / 2, 1 / r.view.scale);
  }

  zoomAt(sx: number, sy: number, factor: number): void {
    const r = this.renderer;
    if (r) this.set(zoomed(r.view, sx, sy, factor));
  }

  pan(dx: number, dy: number): void {
    const r = this.renderer;
    if (r) this.set({ ...r.view, x: r.view.x + dx, y: r.view.y + dy });
  }
}
