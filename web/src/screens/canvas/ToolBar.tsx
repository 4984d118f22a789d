// The tools: brush, eraser, the mask's brush and eraser, moving a layer;
// the settings of the tool in hand, the colour and the recent colours;
// undo and redo; the view; pictures in as layers; the save state.
import { useState } from "preact/hooks";
import { FileButton } from "../../components/FileButton";
import { LibraryPicker } from "../../components/LibraryPicker";
import { t, type TextKey } from "../../i18n";
import type { Tool } from "../../canvas/engine";
import * as canvas from "../../stores/canvas/canvas";

const TOOLS: Tool[] = ["brush", "eraser", "mask-brush", "mask-eraser", "move"];
const SAVE_TEXT: Record<string, TextKey> = { saved: "canvas.saved", pending: "canvas.pending", saving: "canvas.saving", offline: "canvas.offline" };

function Slider(props: { label: string; min: number; max: number; step: number; value: number; onInput: (v: number) => void }) {
  return (
    <label class="canvas-slider">
      <span>{props.label}</span>
      <input type="range" min={props.min} max={props.max} step={props.step} value={props.value} onInput={(e) => props.onInput(Number(e.currentTarget.value))} />
      <output>{props.step < 1 ? `${Math.round(props.value * 100)} %` : props.value}</output>
    </label>
  );
}

export function ToolBar() {
  const tool = canvas.tool.value;
  const which = tool === "eraser" ? "eraser" : tool === "brush" ? "brush" : tool === "move" ? null : "maskBrush";
  const settings = which ? { brush: canvas.brush, eraser: canvas.eraser, maskBrush: canvas.maskBrush }[which].value : null;
  const [picking, setPicking] = useState(false);
  return (
    <div class="canvas-tools" role="toolbar" aria-label={t("canvas.tools")}>
      <div class="canvas-group" role="radiogroup" aria-label={t("canvas.tools")}>
        {TOOLS.map((k) => (
          <button key={k} type="button" role="radio" aria-checked={tool === k} onClick={() => canvas.setTool(k)}>
            {t(`canvas.tool.${k}`)}
          </button>
        ))}
      </div>
      {which && settings && (
        <div class="canvas-group">
          <Slider label={t("canvas.size")} min={1} max={512} step={1} value={settings.size} onInput={(v) => canvas.setSettings(which, { size: v })} />
          <Slider
            label={t("canvas.hardness")}
            min={0}
            max={1}
            step={0.05}
            value={settings.hardness}
            onInput={(v) => canvas.setSettings(which, { hardness: v })}
          />
          {which !== "maskBrush" && (
            <Slider
              label={t("canvas.opacity")}
              min={0.05}
              max={1}
              step={0.05}
              value={settings.opacity}
              onInput={(v) => canvas.setSettings(which, { opacity: v })}
            />
          )}
        </div>
      )}
      <div class="canvas-group">
        <label class="canvas-color">
          <span>{t("canvas.color")}</span>
          <input type="color" value={canvas.brush.value.color} onChange={(e) => canvas.setColor(e.currentTarget.value)} />
        </label>
        <div class="canvas-recent" role="group" aria-label={t("canvas.recent")}>
          {canvas.recentColors.value.map((c) => (
            <button
              key={c}
              type="button"
              class="canvas-swatch"
              style={{ background: c }}
              aria-label={t("canvas.use_color", { color: c })}
              onClick={() => canvas.setColor(c)}
            />
          ))}
        </div>
      </div>
      <div class="canvas-group">
        <button type="button" disabled={!canvas.canUndo.value} onClick={canvas.undo}>
          {t("canvas.undo")}
        </button>
        <button type="button" disabled={!canvas.canRedo.value} onClick={canvas.redo}>
          {t("canvas.redo")}
        </button>
      </div>
      <div class="canvas-group">
        <button type="button" onClick={canvas.fit}>
          {t("canvas.fit")}
        </button>
        <button type="button" onClick={canvas.actualSize}>
          {t("canvas.actual")}
        </button>
        <button type="button" aria-label={t("canvas.zoom_out")} onClick={() => canvas.zoomBy(1 / 1.25)}>
          −
        </button>
        <button type="button" aria-label={t("canvas.zoom_in")} onClick={() => canvas.zoomBy(1.25)}>
          +
        </button>
        <output class="canvas-zoom">{t("canvas.zoom", { n: canvas.zoom.value })}</output>
      </div>
      <div class="canvas-group">
        <label class="canvas-check">
          <input type="checkbox" checked={canvas.showMask.value} onChange={(e) => canvas.setShowMask(e.currentTarget.checked)} />
          {t("canvas.show_mask")}
        </label>
        <button type="button" disabled={!canvas.maskPainted.value} onClick={canvas.clearMask}>
          {t("canvas.clear_mask")}
        </button>
      </div>
      <div class="canvas-group">
        <FileButton label={t("canvas.picture_file")} multiple onFiles={(files) => files.forEach((f) => void canvas.addImageLayer(f, f.name))} />
        <button type="button" onClick={() => setPicking(true)}>
          {t("canvas.picture_library")}
        </button>
      </div>
      <p class="canvas-save" role="status">
        {t(SAVE_TEXT[canvas.saveState.value] ?? "canvas.saved")}
      </p>
      {canvas.notices.value.map((text) => (
        <p key={text} class="canvas-notice" role="status">
          {text}
        </p>
      ))}
      {picking && (
        <LibraryPicker
          title={t("canvas.picture_library")}
          onPick={(id) => {
            setPicking(false);
            void canvas.addLibraryLayer(id, t("canvas.picture_layer"));
          }}
          onClose={() => setPicking(false)}
        />
      )}
    </div>
  );
}
