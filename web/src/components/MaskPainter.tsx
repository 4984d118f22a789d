// A mask painted over a picture (the children) with a brush or an eraser
// of adjustable size, by mouse, pen or touch (pointer events), its tools
// below the picture. The strokes are kept at the picture's own size, white
// on transparency; each finished stroke hands them over as a PNG (null
// once cleared).
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n";

interface Props {
  width: number;
  height: number;
  /** The strokes so far (from an earlier visit), drawn back in. */
  mask: Blob | null;
  label: string;
  onChange: (mask: Blob | null) => void;
  /** The picture painted over. */
  children: ComponentChildren;
}

type Tool = "brush" | "eraser";

export function MaskPainter({ width, height, mask, label, onChange, children }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const last = useRef<{ x: number; y: number } | null>(null);
  const [tool, setTool] = useState<Tool>("brush");
  const [size, setSize] = useState(40);

  useEffect(() => {
    const g = canvas.current?.getContext("2d");
    if (!g || !mask) return;
    let live = true;
    void createImageBitmap(mask).then((b) => {
      if (live) g.drawImage(b, 0, 0);
      b.close();
    });
    return () => {
      live = false;
    };
    // Only the first mask is drawn back: later ones came from this canvas.
  }, []);

  // Pointer position in picture pixels, and how many of them a screen pixel is.
  const at = (e: PointerEvent) => {
    const c = canvas.current;
    if (!c) return null;
    const r = c.getBoundingClientRect();
    const scale = c.width / r.width;
    return { x: (e.clientX - r.left) * scale, y: (e.clientY - r.top) * scale, scale };
  };

  const stroke = (e: PointerEvent) => {
    const g = canvas.current?.getContext("2d");
    const p = at(e);
    if (!g || !p) return;
    const from = last.current ?? p;
    const pressure = e.pointerType === "pen" && e.pressure > 0 ? e.pressure * 2 : 1;
    g.globalCompositeOperation = tool === "eraser" ? "destination-out" : "source-over";
    g.strokeStyle = "#fff";
    g.lineCap = "round";
    g.lineJoin = "round";
    g.lineWidth = size * p.scale * pressure;
    g.beginPath();
    g.moveTo(from.x, from.y);
    g.lineTo(p.x + 0.01, p.y);
    g.stroke();
    last.current = p;
  };

  const painted = (c: HTMLCanvasElement) => {
    const g = c.getContext("2d");
    if (!g) return false;
    const data = g.getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
    return false;
  };

  const finish = () => {
    const c = canvas.current;
    if (!c || !last.current) return;
    last.current = null;
    if (!painted(c)) {
      onChange(null);
      return;
    }
    c.toBlob((b) => onChange(b), "image/png");
  };

  const clear = () => {
    const c = canvas.current;
    c?.getContext("2d")?.clearRect(0, 0, c.width, c.height);
    onChange(null);
  };

  return (
    <div class="mask">
      <div class="slot-picture" style={{ aspectRatio: `${width} / ${height}` }}>
        {children}
        <canvas
          ref={canvas}
          class="mask-canvas"
          width={width}
          height={height}
          role="img"
          aria-label={t("generate.mask_of", { label })}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.currentTarget.setPointerCapture(e.pointerId);
            last.current = null;
            stroke(e);
          }}
          onPointerMove={(e) => {
            if (last.current) stroke(e);
          }}
          onPointerUp={finish}
          onPointerCancel={finish}
        />
      </div>
      <div class="mask-tools" role="group" aria-label={t("generate.mask")}>
        {(["brush", "eraser"] as const).map((name) => (
          <button key={name} type="button" aria-pressed={tool === name} onClick={() => setTool(name)}>
            {t(name === "brush" ? "generate.brush" : "generate.eraser")}
          </button>
        ))}
        <label>
          {t("generate.brush_size")}
          <input type="range" min={4} max={200} value={size} onInput={(e) => setSize(Number(e.currentTarget.value))} />
        </label>
        <button type="button" onClick={clear}>
          {t("generate.clear_mask")}
        </button>
      </div>
    </div>
  );
}
