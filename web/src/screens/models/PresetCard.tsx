// One built-in model of the catalog: its builds with their size and how
// each fits this PC's memory, the recommended one marked, what is
// installed, and its style LoRAs. One click queues a build's missing files;
// a file of its own that failed to download is said at the card.
import { Refusal, useAction } from "../../components/action";
import { ownWords, t, type TextKey } from "../../i18n";
import { downloads, install, installStyles, isActive, type Preset, type Variant } from "../../stores/models/catalog";
import { bytes } from "../../i18n/format";
import { DownloadFailure } from "../../components/DownloadFailure";

type Fit = { tone: "ok" | "busy" | "bad"; label: TextKey };

// The memory fit in words; none without a known GPU (the note then says
// the estimate alone).
function fitOf(v: Variant): Fit | null {
  if (v.ram_fits === false) return { tone: "bad", label: "models.fit_no" };
  if (v.vram_fits === true) return { tone: "ok", label: "models.fit_yes" };
  if (v.vram_fits === false) return { tone: "busy", label: "models.fit_offload" };
  return null;
}

// Why the build is recommended, in the page's words by the reason's kind;
// the server's text for a kind the page does not know.
function reasonWords(preset: Preset): string {
  const why = preset.recommended_reason_data;
  if (!why) return preset.recommended_reason;
  const ram = why.ram ? t("data.recommended_reason.ram", { ram: why.ram }) : "";
  return ownWords(`data.recommended_reason.${why.kind}`, preset.recommended_reason, { gpu: why.gpu, vram: why.vram, ram });
}

function VariantRow({ preset, v, hasToken, queued }: { preset: Preset; v: Variant; hasToken: boolean; queued: boolean }) {
  const action = useAction();
  const recommended = v.id === preset.recommended_variant;
  const fit = fitOf(v);
  const title = `${preset.name} · ${v.label}`;
  return (
    <tr data-recommended={recommended || undefined}>
      <th scope="row">
        {v.label}
        {recommended && (
          <>
            {" "}
            <span class="tag" data-tone="ok">
              {t("models.recommended")}
            </span>
          </>
        )}
        {v.note && (
          <>
            {" "}
            <span class="variant-note">{ownWords(`data.variant_note.${preset.id}.${v.id}`, v.note)}</span>
          </>
        )}
      </th>
      <td>{bytes(v.size)}</td>
      <td>
        {fit && (
          <span class="fit" data-tone={fit.tone}>
            {t(fit.label)}
          </span>
        )}
        <span class="variant-note">{t("models.vram_est", { n: v.vram_est_gb })}</span>
      </td>
      <td>
        {v.installed ? (
          <span class="installed">{t("models.installed")}</span>
        ) : (
          <>
            {v.download_size > 0 && t("models.to_download", { size: bytes(v.download_size) })}
            {v.gated && <span class="variant-note">{t(hasToken ? "models.gated" : "models.gated_no_token")}</span>}
          </>
        )}
      </td>
      <td>
        {!v.installed &&
          (queued ? (
            <span class="variant-note">{t("models.queued")}</span>
          ) : (
            <button
              type="button"
              class="primary"
              disabled={action.busy}
              aria-label={t("models.install_one", { name: title })}
              onClick={() => action.run(() => install([{ preset: preset.id, variant: v.id }]))}
            >
              {t("models.install")}
            </button>
          ))}
        <Refusal detail={action.failed} />
      </td>
    </tr>
  );
}

function Styles({ preset }: { preset: Preset }) {
  const action = useAction();
  const missing = preset.styles.filter((s) => !s.installed).map((s) => s.name);
  const have = preset.styles.length - missing.length;
  return (
    <details class="styles">
      <summary>{t("models.styles", { have, total: preset.styles.length })}</summary>
      <ul>
        {preset.styles.map((s) => (
          <li key={s.name}>
            {s.name} · {bytes(s.size)} {s.installed && <span class="installed">{t("models.installed")}</span>}
          </li>
        ))}
      </ul>
      {missing.length > 0 && (
        <button
          type="button"
          disabled={action.busy}
          aria-label={t("models.install_styles_of", { name: preset.name })}
          onClick={() => action.run(() => installStyles(preset.id, missing))}
        >
          {t("models.install_styles")}
        </button>
      )}
      <Refusal detail={action.failed} />
    </details>
  );
}

export function PresetCard({ preset, hasToken }: { preset: Preset; hasToken: boolean }) {
  const id = `preset-${preset.id}`;
  const queued = downloads.value.some((d) => d.group === preset.id && isActive(d));
  // Its builds' files and its styles are queued under its id.
  const failed = downloads.value.filter((d) => (d.group === preset.id || d.group === `${preset.id}:styles`) && d.status === "error" && !d.by_studio);
  const recommended = preset.variants.find((v) => v.id === preset.recommended_variant);
  return (
    <article class="preset" aria-labelledby={id} data-ready={preset.ready || undefined}>
      <header class="preset-head">
        <h3 id={id}>{preset.name}</h3>
        <span class="preset-family">{preset.family_name}</span>
        <span class={preset.ready ? "installed" : "variant-note"}>{t(preset.ready ? "models.ready" : "models.not_installed")}</span>
      </header>
      <p class="preset-description">{ownWords(`data.preset.${preset.id}`, preset.description)}</p>
      {recommended && <p class="preset-recommendation">{t("models.recommendation", { label: recommended.label, reason: reasonWords(preset) })}</p>}
      {preset.files.length > 0 && <p class="variant-note">{t("models.files", { list: preset.files.join(", ") })}</p>}
      <table class="variants">
        <thead>
          <tr>
            <th scope="col">{t("models.col_build")}</th>
            <th scope="col">{t("models.col_size")}</th>
            <th scope="col">{t("models.col_memory")}</th>
            <th scope="col">{t("models.col_state")}</th>
            <th scope="col">
              <span class="visually-hidden">{t("models.col_action")}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {preset.variants.map((v) => (
            <VariantRow key={v.id} preset={preset} v={v} hasToken={hasToken} queued={queued} />
          ))}
        </tbody>
      </table>
      {preset.styles.length > 0 && <Styles preset={preset} />}
      {failed.map((d) => (
        <DownloadFailure key={d.key} d={d} />
      ))}
    </article>
  );
}
