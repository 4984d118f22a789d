// The SD 1.5 embeddings choice: which negative embeddings go in front of
// the negative prompt and which style embeddings after the prompt, in the
// order chosen. Saving stores both lists (the server fetches the chosen
// ones the engine lacks); any one on offer can be installed by itself.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t, type TextKey } from "../../i18n";
import { embeddings, installEmbeddings, saveEmbeddings, type Embeddings } from "../../stores/models/catalog";
import { bytes } from "../../i18n/format";

type Row = Embeddings["catalog"][number];

function Offer({ row }: { row: Row }) {
  const action = useAction();
  return (
    <>
      <span class="variant-note">{bytes(row.size)}</span>
      {row.installed ? (
        <span class="installed">{t("models.installed")}</span>
      ) : (
        <button
          type="button"
          disabled={action.busy}
          aria-label={t("models.install_one", { name: row.key })}
          onClick={() => action.run(() => installEmbeddings([row.key]))}
        >
          {t("models.install")}
        </button>
      )}
      <Refusal detail={action.failed} />
    </>
  );
}

// One list's choices: the catalog's rows, then chosen ids the catalog
// does not offer (they still work when the engine has them).
function Choice({ legend, rows, chosen, onChange }: { legend: TextKey; rows: Row[]; chosen: string[]; onChange: (next: string[]) => void }) {
  const offered = new Set(rows.map((r) => r.key));
  const own = chosen.filter((id) => !offered.has(id));
  const toggle = (id: string, on: boolean) => onChange(on ? [...chosen.filter((c) => c !== id), id] : chosen.filter((c) => c !== id));
  return (
    <fieldset class="embedding-choice">
      <legend>{t(legend)}</legend>
      <ul>
        {rows.map((r) => (
          <li key={r.key}>
            <label>
              <input type="checkbox" checked={chosen.includes(r.key)} onChange={(e) => toggle(r.key, e.currentTarget.checked)} />
              {r.label}
            </label>
            <Offer row={r} />
          </li>
        ))}
        {own.map((id) => (
          <li key={id}>
            <label>
              <input type="checkbox" checked onChange={(e) => toggle(id, e.currentTarget.checked)} />
              {id}
            </label>
            <span class="variant-note">{t("models.not_in_catalog")}</span>
          </li>
        ))}
      </ul>
    </fieldset>
  );
}

export function EmbeddingsPanel() {
  const e = embeddings.value;
  if (!e) return <p class="screen-note">{t("common.loading")}</p>;
  return <ChoiceForm e={e} />;
}

// The form starts from the stored choice and keeps what the person
// changed until it is saved.
function ChoiceForm({ e }: { e: Embeddings }) {
  const action = useAction();
  const [selected, setSelected] = useState(e.selected);
  const [positive, setPositive] = useState(e.positive);
  const [saved, setSaved] = useState(false);
  const change = (set: (next: string[]) => void) => (next: string[]) => {
    setSaved(false);
    set(next);
  };
  return (
    <form
      class="embeddings"
      onSubmit={(ev) => {
        ev.preventDefault();
        action.run(
          () => saveEmbeddings({ selected, positive }),
          () => setSaved(true),
        );
      }}
    >
      <p class="variant-note">{t("models.embeddings_hint")}</p>
      <Choice legend="models.negative" rows={e.catalog} chosen={selected} onChange={change(setSelected)} />
      <Choice legend="models.positive" rows={e.positive_catalog} chosen={positive} onChange={change(setPositive)} />
      <div class="section-head">
        <button type="submit" class="primary" disabled={action.busy}>
          {t("models.save_choice")}
        </button>
        {saved && <span role="status">{t("models.saved")}</span>}
      </div>
      <Refusal detail={action.failed} />
    </form>
  );
}
