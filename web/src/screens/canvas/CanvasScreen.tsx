// A project's canvas: the tools above, the drawing in the middle, the layers,
// the backups and the panels other parts mount (sidePanels) beside it.
// The drawing itself is the canvas engine's; this screen only draws panels.
import { useEffect, useRef, useState } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { BackupsPanel } from "./BackupsPanel";
import { LayersPanel } from "./LayersPanel";
import { ToolBar } from "./ToolBar";
import "./canvas.css";
// The generation and fast-mode panels register themselves in sidePanels.
import "../canvasAi/panels";

function typing(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement && target.type !== "range" && target.type !== "checkbox"
    ? true
    : target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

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

export default function CanvasScreen() {
  const pid = new URLSearchParams(location.search).get("project") ?? "";
  useEffect(() => {
    void canvas.opening.run(pid);
    return () => canvas.close();
  }, [pid]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (typing(e.target) || !(e.ctrlKey || e.metaKey)) return;
      const k = e.key.toLowerCase();
      if (k === "z" && !e.shiftKey) canvas.undo();
      else if ((k === "z" && e.shiftKey) || k === "y") canvas.redo();
      else return;
      e.preventDefault();
    };
    const paste = (e: ClipboardEvent) => {
      if (typing(e.target)) return;
      const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
      if (!file) return;
      e.preventDefault();
      void canvas.addImageLayer(file, file.name || t("canvas.picture_layer"));
    };
    addEventListener("keydown", key);
    addEventListener("paste", paste);
    return () => {
      removeEventListener("keydown", key);
      removeEventListener("paste", paste);
    };
  }, []);

  const [dragging, setDragging] = useState(false);
  if (canvas.opening.state.value.state !== "ready") return <LoadStatus load={canvas.opening} />;
  return (
    <div class="canvas-screen">
      <h1 class="visually-hidden">{canvas.project.value?.name}</h1>
      <ToolBar />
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
      </div>
      <aside class="canvas-side">
        <LayersPanel />
        <BackupsPanel />
        {canvas.sidePanels.value.map((p) => (
          <section key={p.id} class="canvas-panel">
            {p.render()}
          </section>
        ))}
      </aside>
    </div>
  );
}
