// The layers, top first: choose, show or hide, lock, opacity, blending,
// rename, clear, delete, and reorder by dragging (or by the up and down
// buttons, for the keyboard).
import { useState } from "preact/hooks";
import { BLENDS, type Blend } from "../../canvas/format";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";

function Row({ layer, index, count }: { layer: canvas.LayerView; index: number; count: number }) {
  const [renaming, setRenaming] = useState(false);
  const name = layer.name;
  const selected = canvas.active.value === layer.id;
  return (
    <li
      class={selected ? "canvas-layer selected" : "canvas-layer"}
      draggable
      onDragStart={(e) => e.dataTransfer?.setData("text/x-velmora-layer", layer.id)}
      onDragOver={(e) => {
        if (e.dataTransfer?.types.includes("text/x-velmora-layer")) e.preventDefault();
      }}
      onDrop={(e) => {
        const id = e.dataTransfer?.getData("text/x-velmora-layer");
        if (!id) return;
        e.preventDefault();
        canvas.moveLayer(id, index);
      }}
    >
      {renaming ? (
        <input
          class="canvas-layer-name"
          aria-label={t("canvas.layer_new_name", { name })}
          value={name}
          ref={(el) => el?.focus()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              const v = e.currentTarget.value.trim();
              if (v) canvas.setLayer(layer.id, { name: v });
              setRenaming(false);
            } else if (e.key === "Escape") setRenaming(false);
          }}
          onBlur={(e) => {
            const v = e.currentTarget.value.trim();
            if (v && v !== name) canvas.setLayer(layer.id, { name: v });
            setRenaming(false);
          }}
        />
      ) : (
        <button
          type="button"
          class="canvas-layer-name"
          aria-pressed={selected}
          onClick={() => canvas.selectLayer(layer.id)}
          onDblClick={() => setRenaming(true)}
        >
          {name}
        </button>
      )}
      <label class="canvas-check">
        <input
          type="checkbox"
          checked={layer.visible}
          aria-label={t("canvas.hide_layer", { name })}
          onChange={(e) => canvas.setLayer(layer.id, { visible: e.currentTarget.checked })}
        />
      </label>
      <label class="canvas-check">
        <input
          type="checkbox"
          checked={layer.locked}
          aria-label={t("canvas.lock_layer", { name })}
          onChange={(e) => canvas.setLayer(layer.id, { locked: e.currentTarget.checked })}
        />
      </label>
      <input
        type="range"
        min={0}
        max={1}
        step={0.05}
        value={layer.opacity}
        aria-label={t("canvas.layer_opacity", { name })}
        onChange={(e) => canvas.setLayer(layer.id, { opacity: Number(e.currentTarget.value) })}
      />
      <select
        aria-label={t("canvas.layer_blend", { name })}
        value={layer.blend}
        onChange={(e) => canvas.setLayer(layer.id, { blend: e.currentTarget.value as Blend })}
      >
        {BLENDS.map((b) => (
          <option key={b} value={b}>
            {t(`canvas.blend.${b}`)}
          </option>
        ))}
      </select>
      <div class="canvas-layer-actions">
        <button type="button" aria-label={t("canvas.layer_up", { name })} disabled={index === count - 1} onClick={() => canvas.moveLayer(layer.id, index + 1)}>
          ↑
        </button>
        <button type="button" aria-label={t("canvas.layer_down", { name })} disabled={index === 0} onClick={() => canvas.moveLayer(layer.id, index - 1)}>
          ↓
        </button>
        <button type="button" aria-label={t("canvas.rename_layer", { name })} onClick={() => setRenaming(true)}>
          ✎
        </button>
        <button
          type="button"
          aria-label={t("canvas.clear_layer", { name })}
          disabled={layer.locked || layer.tiles === 0}
          onClick={() => canvas.clearLayer(layer.id)}
        >
          ⌫
        </button>
        <button type="button" aria-label={t("canvas.delete_layer", { name })} disabled={count < 2} onClick={() => canvas.deleteLayer(layer.id)}>
          ✕
        </button>
      </div>
    </li>
  );
}

export function LayersPanel() {
  const list = canvas.layers.value;
  return (
    <section class="canvas-panel" aria-labelledby="canvas-layers">
      <header class="canvas-panel-head">
        <h2 id="canvas-layers">{t("canvas.layers")}</h2>
        <button type="button" onClick={canvas.addLayer}>
          {t("canvas.add_layer")}
        </button>
      </header>
      <ol class="canvas-layers">{list.map((layer, index) => <Row key={layer.id} layer={layer} index={index} count={list.length} />).reverse()}</ol>
    </section>
  );
}
