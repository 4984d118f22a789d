// The catalog sized to this PC: the GPU and memory the recommendations
// are made for, leftover partial downloads (resume or delete), and every
// built-in model.
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { catalog, deletePart, resume, type Catalog, type Partial } from "../../stores/models/catalog";
import { bytes } from "../../i18n/format";
import { PresetCard } from "./PresetCard";

function Machine({ gpu, hasToken }: { gpu: Catalog["gpu"]; hasToken: boolean }) {
  return (
    <div class="machine">
      <p>{gpu ? t("models.gpu", { name: gpu.short_name || gpu.name, vram: gpu.vram_gb, ram: gpu.ram_gb }) : t("models.no_gpu")}</p>
      {!hasToken && <p class="variant-note">{t("models.no_token")}</p>}
    </div>
  );
}

function PartialRow({ p }: { p: Partial }) {
  const action = useAction();
  return (
    <li class="partial">
      <span class="download-name">{p.name}</span>
      <span class="download-folder">{p.folder}</span>
      <span class="download-bytes">{p.expected_size > 0 ? t("models.of", { done: bytes(p.size), total: bytes(p.expected_size) }) : bytes(p.size)}</span>
      {p.can_resume ? (
        <button type="button" disabled={action.busy} aria-label={t("models.resume_one", { name: p.name })} onClick={() => action.run(() => resume(p.key))}>
          {t("models.resume")}
        </button>
      ) : (
        <span class="variant-note">{t("models.no_source")}</span>
      )}
      <button
        type="button"
        disabled={action.busy}
        aria-label={t("models.delete_part_one", { name: p.name })}
        onClick={() => action.run(() => deletePart(p.key))}
      >
        {t("models.delete_part")}
      </button>
      <Refusal detail={action.failed} />
    </li>
  );
}

export function CatalogPanel() {
  const c = catalog.value;
  if (!c) return <p class="screen-note">{t("common.loading")}</p>;
  return (
    <>
      <Machine gpu={c.gpu} hasToken={c.has_hf_token} />
      {c.partials.length > 0 && (
        <section aria-labelledby="partials-title">
          <h2 id="partials-title">{t("models.partials")}</h2>
          <ul class="partial-list">
            {c.partials.map((p) => (
              <PartialRow key={p.key} p={p} />
            ))}
          </ul>
        </section>
      )}
      <section aria-labelledby="presets-title">
        <h2 id="presets-title">{t("models.catalog")}</h2>
        <div class="preset-grid">
          {c.presets.map((p) => (
            <PresetCard key={p.id} preset={p} hasToken={c.has_hf_token} />
          ))}
        </div>
      </section>
    </>
  );
}
