// One control unit: on or off, its type (with its model's state and
// install), its picture, whether the picture still has to pass a
// preprocessor (which one, its weights' install, and a preview of the map
// it makes), strength, start and end, and its removal.
import { Refusal, useAction } from "../../components/action";
import { DownloadsOf } from "../../components/DownloadsOf";
import { t } from "../../i18n";
import {
  fileThere,
  installKit,
  installPreprocessor,
  preprocessorGroup,
  preprocessorThere,
  preview,
  previews,
  removeUnit,
  setUnitPicture,
  updateUnit,
  type Kit,
} from "../../stores/generate/controls";
import type { ControlUnit as Unit } from "../../stores/generate/generateExtras";
import { bytes } from "../../i18n/format";
import { PictureChoice } from "./PictureChoice";

interface Props {
  unit: Unit;
  n: number;
  kit: Kit;
  error: string | undefined;
}

// A number field of the unit, named for the unit.
function Amount(props: { label: string; value: number; min: number; max: number; onChange: (v: number) => void }) {
  return (
    <label class="control-amount">
      {props.label}
      <input
        type="number"
        min={props.min}
        max={props.max}
        step={0.05}
        value={props.value}
        onInput={(e) => {
          const v = Number(e.currentTarget.value);
          if (e.currentTarget.value !== "" && Number.isFinite(v)) props.onChange(v);
        }}
      />
    </label>
  );
}

export function ControlUnit({ unit: u, n, kit, error }: Props) {
  const install = useAction();
  const look = useAction();
  const name = t("controls.unit", { n });
  const headingId = `control-unit-${u.key}`;
  const type = kit.types.find((x) => x.id === u.type);
  const file = type?.file ? kit.files.find((f) => f.name === type.file) : undefined;
  const modelThere = !type || type.installed || (file !== undefined && fileThere(file));
  const hasPreprocessor = u.type in kit.preprocessors || (kit.preprocessor_options[u.type]?.length ?? 0) > 0;
  const options = kit.preprocessor_options[u.type] ?? [];
  const picked = options.find((o) => o.id === u.preprocessor);
  const shown = previews.value.get(u.key);

  return (
    <section class="control-unit" aria-labelledby={headingId} data-enabled={u.enabled || undefined}>
      <header class="control-unit-head">
        <h3 id={headingId}>{name}</h3>
        <label class="toggle">
          <input type="checkbox" checked={u.enabled} onChange={(e) => updateUnit(u.key, { enabled: e.currentTarget.checked })} />
          {t("controls.enabled")}
        </label>
        <button type="button" onClick={() => removeUnit(u.key)}>
          {t("controls.remove", { name })}
        </button>
      </header>
      <label>
        {t("controls.type")}
        <select value={u.type} onChange={(e) => updateUnit(u.key, { type: e.currentTarget.value })}>
          {kit.types.map((x) => (
            <option key={x.id} value={x.id}>
              {x.label}
            </option>
          ))}
        </select>
      </label>
      {type && !modelThere && (
        <p class="warning">
          {t("controls.model_missing", { model: type.model_label })}{" "}
          <button type="button" disabled={install.busy} onClick={() => install.run(() => installKit([u.type]))}>
            {file ? t("controls.install_model_size", { size: bytes(file.size) }) : t("controls.install_model")}
          </button>
        </p>
      )}
      <PictureChoice label={name} picture={u.picture} onPicture={(blob) => setUnitPicture(u.key, blob)} />
      {hasPreprocessor && (
        <div class="control-preprocess">
          <label class="toggle">
            <input type="checkbox" checked={!u.preprocess} onChange={(e) => updateUnit(u.key, { preprocess: !e.currentTarget.checked })} />
            {t("controls.is_map")}
          </label>
          {u.preprocess && (
            <>
              <label>
                {t("controls.preprocessor")}
                <select value={u.preprocessor ?? ""} onChange={(e) => updateUnit(u.key, { preprocessor: e.currentTarget.value || null })}>
                  <option value="">{t("controls.preprocessor_default")}</option>
                  {options.map((o) => (
                    <option key={o.id} value={o.id}>
                      {preprocessorThere(o) ? o.label : t("controls.preprocessor_to_download", { name: o.label, size: bytes(o.size) })}
                    </option>
                  ))}
                </select>
              </label>
              {picked && !preprocessorThere(picked) && (
                <button type="button" disabled={install.busy} onClick={() => install.run(() => installPreprocessor(picked.id))}>
                  {t("controls.install_preprocessor", { size: bytes(picked.size) })}
                </button>
              )}
              {picked && <DownloadsOf group={preprocessorGroup(picked.id)} />}
              <button type="button" disabled={!u.picture || look.busy} onClick={() => look.run(() => preview(u.key))}>
                {look.busy ? t("controls.previewing") : t("controls.preview")}
              </button>
            </>
          )}
        </div>
      )}
      {shown && u.preprocess && (
        <figure class="control-preview">
          <img src={shown.image} alt={t("controls.map_of", { name })} />
          <figcaption>{shown.cached ? t("controls.from_cache") : t("controls.made_now")}</figcaption>
        </figure>
      )}
      <div class="control-amounts">
        <Amount label={t("controls.strength")} value={u.strength} min={0} max={2} onChange={(strength) => updateUnit(u.key, { strength })} />
        <Amount label={t("controls.start")} value={u.start} min={0} max={1} onChange={(start) => updateUnit(u.key, { start })} />
        <Amount label={t("controls.end")} value={u.end} min={0} max={1} onChange={(end) => updateUnit(u.key, { end })} />
      </div>
      <Refusal detail={error} />
      <Refusal detail={install.failed} />
      <Refusal detail={look.failed} />
    </section>
  );
}
