// Pointers on the canvas: a pen paints with its pressure, a mouse paints
// or, with space held or the middle button, pans; the sampler (or Alt
// held) takes the colour under a click; the
// wheel zooms at the pointer; two fingers pan and pinch. While a pen is in
// use a touch never paints (the palm), and once a pen was seen one finger
// pans instead of painting.
import type { CanvasEngine } from "./engine";

interface Point {
  x: number;
  y: number;
  type: string;
}

type Mode = "none" | "paint" | "pan" | "move" | "gesture";

/** Whether a key pressed on `target` is typing (then no hotkey fires). */
export function typing(target: EventTarget | null): boolean {
  if (target instanceof HTMLInputElement) return !["range", "checkbox", "radio", "button", "color"].includes(target.type);
  return target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement || (target instanceof HTMLElement && target.isContentEditable);
}

export function attachInput(el: HTMLCanvasElement, engine: CanvasEngine): () => void {
  const points = new Map<number, Point>();
  let mode: Mode = "none";
  let owner = -1;
  let space = false;
  let penDown = false;
  let penSeen = false;
  let gesture: { dist: number; cx: number; cy: number } | null = null;

  const local = (e: PointerEvent | WheelEvent) => {
    const r = el.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const touches = () => [...points.entries()].filter(([, p]) => p.type === "touch");
  const pressureOf = (e: PointerEvent) => (e.pointerType === "pen" ? e.pressure : e.pointerType === "touch" && e.pressure > 0 ? e.pressure : 1);

  const startGesture = () => {
    const [a, b] = touches().map(([, p]) => p);
    if (!a || !b) return;
    if (mode === "paint") engine.cancelStroke();
    if (mode === "move") engine.endMove();
    mode = "gesture";
    gesture = { dist: Math.hypot(a.x - b.x, a.y - b.y), cx: (a.x + b.x) / 2, cy: (a.y + b.y) / 2 };
  };

  const down = (e: PointerEvent) => {
    const p = { ...local(e), type: e.pointerType };
    points.set(e.pointerId, p);
    el.setPointerCapture(e.pointerId);
    e.preventDefault();
    if (e.pointerType === "pen") {
      penSeen = true;
      penDown = true;
      // The palm's touch that came first gives way to the pen.
      if (mode === "paint" && points.get(owner)?.type === "touch") engine.cancelStroke();
      if (mode === "gesture" || mode === "pan") mode = "none";
    }
    if (e.pointerType === "touch") {
      if (penDown) return;
      if (touches().length >= 2) {
        startGesture();
        return;
      }
      if (penSeen) {
        mode = "pan";
        owner = e.pointerId;
        return;
      }
    }
    if (mode !== "none") return;
    owner = e.pointerId;
    if (e.button === 1 || space) {
      mode = "pan";
      return;
    }
    if (e.button !== 0) return;
    if (e.altKey || engine.tool === "sampler") {
      engine.sample(p.x, p.y);
      return;
    }
    if (engine.tool === "move") {
      if (engine.beginMove()) mode = "move";
      return;
    }
    const d = engine.renderer?.toDoc(p.x, p.y);
    if (d && engine.beginStroke(d.x, d.y, pressureOf(e))) mode = "paint";
  };

  const move = (e: PointerEvent) => {
    const prev = points.get(e.pointerId);
    if (!prev) return;
    const p = { ...local(e), type: e.pointerType };
    points.set(e.pointerId, p);
    if (mode === "gesture" && gesture) {
      const [a, b] = touches().map(([, q]) => q);
      if (!a || !b) return;
      const dist = Math.hypot(a.x - b.x, a.y - b.y);
      const cx = (a.x + b.x) / 2;
      const cy = (a.y + b.y) / 2;
      engine.view.pan(cx - gesture.cx, cy - gesture.cy);
      if (gesture.dist > 0 && dist > 0) engine.view.zoomAt(cx, cy, dist / gesture.dist);
      gesture = { dist, cx, cy };
      return;
    }
    if (e.pointerId !== owner) return;
    if (mode === "pan") engine.view.pan(p.x - prev.x, p.y - prev.y);
    else if (mode === "move") {
      const s = engine.renderer?.view.scale ?? 1;
      engine.moveBy((p.x - prev.x) / s, (p.y - prev.y) / s);
    } else if (mode === "paint") {
      const list = typeof e.getCoalescedEvents === "function" ? e.getCoalescedEvents() : [];
      for (const c of list.length > 0 ? list : [e]) {
        const q = local(c);
        const d = engine.renderer?.toDoc(q.x, q.y);
        if (d) engine.strokeTo(d.x, d.y, pressureOf(c));
      }
    }
  };

  const up = (e: PointerEvent) => {
    points.delete(e.pointerId);
    if (e.pointerType === "pen") penDown = false;
    if (mode === "gesture") {
      if (touches().length < 2) {
        mode = "none";
        gesture = null;
      }
      return;
    }
    if (e.pointerId !== owner) return;
    if (mode === "paint") {
      if (e.type === "pointercancel") engine.cancelStroke();
      else engine.endStroke();
    } else if (mode === "move") engine.endMove();
    mode = "none";
    owner = -1;
  };

  const wheel = (e: WheelEvent) => {
    e.preventDefault();
    const p = local(e);
    engine.view.zoomAt(p.x, p.y, Math.exp(-e.deltaY * (e.deltaMode === 1 ? 0.05 : 0.0015)));
  };

  const keydown = (e: KeyboardEvent) => {
    if (e.code === "Space" && !typing(e.target) && !(e.target instanceof HTMLButtonElement)) {
      space = true;
      e.preventDefault();
    }
  };
  const keyup = (e: KeyboardEvent) => {
    if (e.code === "Space") space = false;
  };

  el.addEventListener("pointerdown", down);
  el.addEventListener("pointermove", move);
  el.addEventListener("pointerup", up);
  el.addEventListener("pointercancel", up);
  el.addEventListener("wheel", wheel, { passive: false });
  addEventListener("keydown", keydown);
  addEventListener("keyup", keyup);
  return () => {
    el.removeEventListener("pointerdown", down);
    el.removeEventListener("pointermove", move);
    el.removeEventListener("pointerup", up);
    el.removeEventListener("pointercancel", up);
    el.removeEventListener("wheel", wheel);
    removeEventListener("keydown", keydown);
    removeEventListener("keyup", keyup);
  };
}
