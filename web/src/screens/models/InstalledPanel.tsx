// The installed models from the model index: main models, text encoders
// and VAEs, the other files, each with its family, and the LoRAs with
// their previews and notes; a rescan, and the disk the models take.
import { Refusal, useAction } from "../../components/action";
import { t, type TextKey } from "../../i18n";
import { index, refresh, type ModelIndex, type ModelRecord } from "../../stores/models/modelIndex";
import { FamilySelect } from "./FamilySelect";
import { bytes } from "../../i18n/format";
import { LoraCard } from "./LoraCard";

const keyOf = (m: ModelRecord) => `${m.folder}/${m.name}`;

function Files({ title, id, list }: { title: TextKey; id: string; list: ModelRecord[] }) {
  if (list.length === 0) return null;
  return (
    <section aria-labelledby={id}>
      <h2 id={id}>{t(title)}</h2>
      <table class="files">
        <thead>
          <tr>
            <th scope="col">{t("models.col_file")}</th>
            <th scope="col">{t("models.col_folder")}</th>
            <th scope="col">{t("models.col_size")}</th>
            <th scope="col">{t("models.col_family")}</th>
            <th scope="col">{t("models.col_state")}</th>
          </tr>
        </thead>
        <tbody>
          {list.map((m) => (
            <tr key={keyOf(m)}>
              <th scope="row" class="file-name">
                {m.name}
                {m.quant && m.quant !== "?" && <span class="variant-note">{m.quant}</span>}
              </th>
              <td>{m.folder}</td>
              <td>{bytes(m.size)}</td>
              <td>
                <FamilySelect record={m} />
              </td>
              <td>
                {m.needs_setup ? <span class="variant-note">{t("models.needs_setup")}</span> : <span class="installed">{t("models.ok")}</span>}
                {m.error && <span class="variant-note">{m.error}</span>}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function Storage({ s }: { s: ModelIndex["storage"] }) {
  return (
    <p class="variant-note">
      {t("models.storage", { models: bytes(s.total_models_bytes), free: bytes(s.free_bytes), total: bytes(s.total_bytes), drive: s.drive })}
    </p>
  );
}

export function InstalledPanel() {
  const action = useAction();
  const i = index.value;
  if (!i) return <p class="screen-note">{t("common.loading")}</p>;
  const parts = new Set(i.parts.map(keyOf));
  const others = i.others.filter((m) => !parts.has(keyOf(m)));
  const empty = i.models.length + i.parts.length + others.length + i.loras.length === 0;
  return (
    <>
      <div class="section-head">
        <button type="button" disabled={action.busy || i.scanning} onClick={() => action.run(refresh)}>
          {t("models.rescan")}
        </button>
        {(action.busy || i.scanning) && <span role="status">{t("models.scanning")}</span>}
        <Storage s={i.storage} />
      </div>
      <Refusal detail={action.failed} />
      {empty && <p class="screen-note">{t("models.index_empty")}</p>}
      <Files title="models.main_models" id="index-models" list={i.models} />
      <Files title="models.parts" id="index-parts" list={i.parts} />
      <Files title="models.others" id="index-others" list={others} />
      {i.loras.length > 0 && (
        <section aria-labelledby="index-loras">
          <h2 id="index-loras">{t("models.loras")}</h2>
          <div class="lora-grid">
            {i.loras.map((l) => (
              <LoraCard key={l.name} lora={l} />
            ))}
          </div>
        </section>
      )}
    </>
  );
}
