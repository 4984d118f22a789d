// A project's canvas, laid out as painting programs are: the options of the
// tool in hand in one bar on top, the strip of tools at the drawing's edge,
// the drawing taking the rest, and beside it the layers and the panels
// other parts mount (sidePanels: generation, fast mode) with the backups.
// On a window narrower than 1280 px the layers and the panels open as
// drawers over the drawing and close with a tap outside. The drawing
// itself is the canvas engine's; this screen only draws panels.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { typing } from "../../canvas/input";
import { BackupsPanel } from "./BackupsPanel";
import { LayersPanel } from "./LayersPanel";
import { OptionsBar, type Drawer } from "./OptionsBar";
import { StatusLine } from "./StatusLine";
import { ToolStrip } from "./ToolStrip";
import { ViewControls } from "./ViewControls";
import { useHotkeys } from "./useHotkeys";
import "./canvas.css";
// The generation and fast-mode panels register themselves in sidePanels.
import "../canvasAi/panels";

function Drawing() {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const detach = canvas.attach(el);
    const resize = new ResizeObserver(() => canvas.redraw());
    resize.observe(el);
    return () => {
      resize.disconnect();
      detach();
    };
  }, []);
  const p = canvas.project.value;
  return (
    <canvas
      ref={ref}
      class="canvas-drawing"
      tabIndex={0}
      role="img"
      aria-label={t("canvas.drawing", { name: p?.name ?? "" })}
      aria-description={t("canvas.drawing_hint")}
    />
  );
}

function Stage() {
  const [dragging, setDragging] = useState(false);
  return (
    <div
      class={dragging ? "canvas-stage dropping" : "canvas-stage"}
      onDragOver={(e) => {
        if (![...(e.dataTransfer?.items ?? [])].some((i) => i.kind === "file")) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(e) => {
        setDragging(false);
        const files = [...(e.dataTransfer?.files ?? [])].filter((f) => f.type.startsWith("image/"));
        if (files.length === 0) return;
        e.preventDefault();
        for (const f of files) void canvas.addImageLayer(f, f.name);
      }}
    >
      <Drawing />
      <ToolStrip />
      {canvas.overlays.value.map((o) => (
        <div key={o.id} class="canvas-overlay">
          {o.render()}
        </div>
      ))}
      <StatusLine />
      <ViewControls />
    </div>
  );
}

export default function CanvasScreen() {
  const pid = new URLSearchParams(location.search).get("project") ?? "";
  useEffect(() => {
    void canvas.opening.run(pid);
    return () => canvas.close();
  }, [pid]);

  const [drawer, setDrawer] = useState<Drawer | null>(null);
  // Escape closes an open drawer before it cancels anything else.
  const cancel = useCallback(() => {
    if (drawer) {
      setDrawer(null);
      return true;
    }
    return canvas.overlays.peek().some((o) => o.cancel?.() === true);
  }, [drawer]);
  useHotkeys(cancel);

  useEffect(() => {
    const paste = (e: ClipboardEvent) => {
      if (typing(e.target)) return;
      const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
      if (!file) return;
      e.preventDefault();
      void canvas.addImageLayer(file, file.name || t("canvas.picture_layer"));
    };
    addEventListener("paste", paste);
    return () => removeEventListener("paste", paste);
  }, []);

  if (canvas.opening.state.value.state !== "ready") return <LoadStatus load={canvas.opening} />;
  return (
    <div class="canvas-screen" data-drawer={drawer ?? undefined}>
      <h1 class="visually-hidden">{canvas.project.value?.name}</h1>
      <OptionsBar drawer={drawer} onDrawer={setDrawer} />
      <Stage />
      {drawer && <div class="canvas-backdrop" aria-hidden="true" onPointerDown={() => setDrawer(null)} />}
      <aside class="canvas-side" aria-label={t("canvas.side")}>
        <div id="canvas-side-layers" class="canvas-side-layers">
          <LayersPanel />
        </div>
        <div id="canvas-side-dock" class="canvas-dock">
          {canvas.sidePanels.value.map((p) => (
            <section key={p.id} class="canvas-panel">
              {p.render()}
            </section>
          ))}
          <BackupsPanel />
        </div>
      </aside>
    </div>
  );
}
