// The layers as a compact list, top first: a row each with its live
// thumbnail, its name (a double click renames it), an eye and a lock; the
// opacity and the blending of the selected layer under the list; drag to
// reorder, and the rarer actions (up, down, rename, duplicate, merge down,
// clear, delete) in the row's menu, which the keyboard reaches too; and a
// picture from this device or the library as a new layer.
import { useEffect, useRef, useState } from "preact/hooks";
import { FileButton } from "../../components/FileButton";
import { LibraryPicker } from "../../components/LibraryPicker";
import { BLENDS, type Blend } from "../../canvas/format";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { EyeIcon, IconButton, LockIcon, PlusIcon } from "./Icons";
import { RowMenu } from "./RowMenu";

const DRAG = "text/x-velmora-layer";
const THUMB = 40;

function Thumbnail({ layer }: { layer: canvas.LayerView }) {
  const ref = useRef<HTMLCanvasElement>(null);
  // Drawn again whenever the layer list changes (after every step).
  useEffect(() => {
    if (ref.current) canvas.drawThumbnail(layer.id, ref.current, THUMB);
  });
  return <canvas ref={ref} class="canvas-thumb" width={THUMB} height={THUMB} aria-hidden="true" />;
}

interface Renaming {
  renaming: boolean;
  setRenaming: (on: boolean) => void;
}

function Name({ layer, selected, renaming, setRenaming }: { layer: canvas.LayerView; selected: boolean } & Renaming) {
  const name = layer.name;
  if (!renaming)
    return (
      <button
        type="button"
        class="canvas-layer-name"
        aria-pressed={selected}
        onClick={() => canvas.selectLayer(layer.id)}
        onDblClick={() => setRenaming(true)}
        onKeyDown={(e) => {
          if (e.key === "F2") setRenaming(true);
        }}
      >
        {name}
      </button>
    );
  const done = (v: string) => {
    const next = v.trim();
    if (next && next !== name) canvas.setLayer(layer.id, { name: next });
    setRenaming(false);
  };
  return (
    <input
      class="canvas-layer-name"
      aria-label={t("canvas.layer_new_name", { name })}
      value={name}
      ref={(el) => el?.focus()}
      onKeyDown={(e) => {
        if (e.key === "Enter") done(e.currentTarget.value);
        else if (e.key === "Escape") setRenaming(false);
      }}
      onBlur={(e) => done(e.currentTarget.value)}
    />
  );
}

function Row({ layer, index, count, renaming, setRenaming }: { layer: canvas.LayerView; index: number; count: number } & Renaming) {
  const name = layer.name;
  const selected = canvas.active.value === layer.id;
  const below = index > 0;
  return (
    <li
      class={selected ? "canvas-layer selected" : "canvas-layer"}
      draggable
      onDragStart={(e) => e.dataTransfer?.setData(DRAG, layer.id)}
      onDragOver={(e) => {
        if (e.dataTransfer?.types.includes(DRAG)) e.preventDefault();
      }}
      onDrop={(e) => {
        const id = e.dataTransfer?.getData(DRAG);
        if (!id) return;
        e.preventDefault();
        canvas.moveLayer(id, index);
      }}
    >
      <Thumbnail layer={layer} />
      <Name layer={layer} selected={selected} renaming={renaming} setRenaming={setRenaming} />
      <button
        type="button"
        class="icon-button"
        aria-label={t("canvas.hide_layer", { name })}
        aria-pressed={!layer.visible}
        onClick={() => canvas.setLayer(layer.id, { visible: !layer.visible })}
      >
        <EyeIcon open={layer.visible} />
      </button>
      <button
        type="button"
        class="icon-button"
        aria-label={t("canvas.lock_layer", { name })}
        aria-pressed={layer.locked}
        onClick={() => canvas.setLayer(layer.id, { locked: !layer.locked })}
      >
        <LockIcon locked={layer.locked} />
      </button>
      <RowMenu
        label={t("canvas.layer_menu", { name })}
        items={[
          { label: t("canvas.layer_up"), disabled: index === count - 1, run: () => canvas.moveLayer(layer.id, index + 1) },
          { label: t("canvas.layer_down"), disabled: !below, run: () => canvas.moveLayer(layer.id, index - 1) },
          { label: t("canvas.rename_layer"), run: () => setRenaming(true) },
          { label: t("canvas.duplicate_layer"), run: () => canvas.duplicateLayer(layer.id, t("canvas.layer_copy", { name })) },
          { label: t("canvas.merge_down"), disabled: !canvas.canMergeDown(layer.id), run: () => canvas.mergeDown(layer.id) },
          { label: t("canvas.clear_layer"), disabled: layer.locked || layer.tiles === 0, run: () => canvas.clearLayer(layer.id) },
          { label: t("canvas.delete_layer"), disabled: count < 2, run: () => canvas.deleteLayer(layer.id) },
        ]}
      />
    </li>
  );
}

// The opacity and the blending of the selected layer.
function Selected({ layer }: { layer: canvas.LayerView }) {
  const name = layer.name;
  return (
    <div class="canvas-layer-props">
      <label class="canvas-slider">
        <input
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={layer.opacity}
          aria-label={t("canvas.layer_opacity", { name })}
          onChange={(e) => canvas.setLayer(layer.id, { opacity: Number(e.currentTarget.value) })}
        />
        <output>{`${Math.round(layer.opacity * 100)} %`}</output>
      </label>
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
    </div>
  );
}

// A picture as a new layer: from this device or from the library.
function PicturesIn() {
  const [picking, setPicking] = useState(false);
  return (
    <div class="canvas-pictures-in">
      <span>{t("canvas.picture_in")}</span>
      <FileButton
        label={t("canvas.from_device")}
        name={t("canvas.picture_file")}
        multiple
        onFiles={(files) => files.forEach((f) => void canvas.addImageLayer(f, f.name))}
      />
      <button type="button" aria-label={t("canvas.picture_library")} onClick={() => setPicking(true)}>
        {t("canvas.from_library")}
      </button>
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

export function LayersPanel() {
  const list = canvas.layers.value;
  const selected = list.find((l) => l.id === canvas.active.value);
  // The row whose name is being edited.
  const [renaming, setRenaming] = useState<string | null>(null);
  return (
    <section class="canvas-panel canvas-layers-panel" aria-labelledby="canvas-layers">
      <header class="canvas-panel-head">
        <h2 id="canvas-layers">{t("canvas.layers")}</h2>
        <IconButton label={t("canvas.add_layer")} onClick={canvas.addLayer}>
          <PlusIcon />
        </IconButton>
      </header>
      <ol class="canvas-layers">
        {list
          .map((layer, index) => (
            <Row
              key={layer.id}
              layer={layer}
              index={index}
              count={list.length}
              renaming={renaming === layer.id}
              setRenaming={(on) => setRenaming(on ? layer.id : null)}
            />
          ))
          .reverse()}
      </ol>
      {selected && <Selected layer={selected} />}
      <PicturesIn />
    </section>
  );
}
