// The one bar above the drawing: the options of the tool in hand (size,
// hardness, opacity, the colour and the recent colours; with a mask tool
// the mask's showing and clearing), undo and redo, and on a narrow window
// the buttons that open the layers and the generation as drawers. It keeps
// one row whatever it holds, so the drawing below it never moves.
import { MAX_SIZE, MIN_SIZE } from "../../canvas/keymap";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { IconButton, LayersIcon, RedoIcon, SparkIcon, UndoIcon } from "./Icons";
import { SETTINGS, settingsOf, type Which } from "./toolSettings";

export type Drawer = "layers" | "generate";

// The sliders of a brush's settings; the mask's brush has no opacity.
const SLIDERS = [
  { key: "size", label: "canvas.size", min: MIN_SIZE, max: MAX_SIZE, step: 1, percent: false },
  { key: "hardness", label: "canvas.hardness", min: 0, max: 1, step: 0.05, percent: true },
  { key: "opacity", label: "canvas.opacity", min: 0.05, max: 1, step: 0.05, percent: true },
] as const;

function Sliders({ which }: { which: Which }) {
  const settings = SETTINGS[which].value;
  return (
    <>
      {SLIDERS.filter((s) => s.key !== "opacity" || which !== "maskBrush").map((s) => (
        <label key={s.key} class="canvas-slider">
          <span>{t(s.label)}</span>
          <input
            type="range"
            min={s.min}
            max={s.max}
            step={s.step}
            value={settings[s.key]}
            onInput={(e) => canvas.setSettings(which, { [s.key]: Number(e.currentTarget.value) })}
          />
          <output>{s.percent ? `${Math.round(settings[s.key] * 100)} %` : settings[s.key]}</output>
        </label>
      ))}
    </>
  );
}

function ToolOptions() {
  const which = settingsOf(canvas.tool.value);
  return (
    <div class="canvas-group" role="group" aria-label={t("canvas.tool_options")}>
      {which && <Sliders which={which} />}
      <label class="canvas-color">
        <span class="visually-hidden">{t("canvas.color")}</span>
        <input type="color" value={canvas.brush.value.color} aria-label={t("canvas.color")} onChange={(e) => canvas.setColor(e.currentTarget.value)} />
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
      {which === "maskBrush" && (
        <>
          <label class="canvas-check">
            <input type="checkbox" checked={canvas.showMask.value} onChange={(e) => canvas.setShowMask(e.currentTarget.checked)} />
            {t("canvas.show_mask")}
          </label>
          <button type="button" disabled={!canvas.maskPainted.value} onClick={canvas.clearMask}>
            {t("canvas.clear_mask")}
          </button>
        </>
      )}
    </div>
  );
}

export function OptionsBar({ drawer, onDrawer }: { drawer: Drawer | null; onDrawer: (d: Drawer | null) => void }) {
  const toggle = (d: Drawer) => onDrawer(drawer === d ? null : d);
  return (
    <div class="canvas-options" role="toolbar" aria-label={t("canvas.options")}>
      <div class="canvas-options-scroll">
        <ToolOptions />
        <div class="canvas-group">
          <IconButton label={t("canvas.undo")} disabled={!canvas.canUndo.value} onClick={canvas.undo}>
            <UndoIcon />
          </IconButton>
          <IconButton label={t("canvas.redo")} disabled={!canvas.canRedo.value} onClick={canvas.redo}>
            <RedoIcon />
          </IconButton>
        </div>
      </div>
      <div class="canvas-group canvas-drawer-buttons">
        <button type="button" aria-expanded={drawer === "layers"} aria-controls="canvas-side-layers" onClick={() => toggle("layers")}>
          <LayersIcon /> {t("canvas.layers")}
        </button>
        <button type="button" aria-expanded={drawer === "generate"} aria-controls="canvas-side-dock" onClick={() => toggle("generate")}>
          <SparkIcon /> {t("canvas.generate")}
        </button>
      </div>
    </div>
  );
}
