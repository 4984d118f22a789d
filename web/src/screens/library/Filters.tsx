// The search and the library's filters: source (generated or uploaded),
// favourites only, and with or without an inpainting mask. Each change
// loads the first page afresh.
import { t } from "../../i18n";
import * as library from "../../stores/library/library";
import type { Filters as Values } from "../../stores/library/library";

const MASKED: Record<string, boolean | null> = { any: null, with: true, without: false };

function change(patch: Partial<Values>): void {
  void library.load({ ...(library.filters.value ?? library.NO_FILTERS), ...patch });
}

export function Filters() {
  const f = library.filters.value ?? library.NO_FILTERS;
  const masked = f.masked === null ? "any" : f.masked ? "with" : "without";
  return (
    <div class="filters" role="search" aria-label={t("library.filters")}>
      <input
        type="search"
        aria-label={t("library.search")}
        placeholder={t("library.search")}
        value={f.q}
        onInput={(e) => change({ q: e.currentTarget.value })}
      />
      <label>
        {t("library.source")}
        <select
          value={f.kind}
          onChange={(e) => change({ kind: e.currentTarget.value === "upload" || e.currentTarget.value === "generation" ? e.currentTarget.value : "" })}
        >
          <option value="">{t("library.kind_all")}</option>
          <option value="generation">{t("library.kind_generation")}</option>
          <option value="upload">{t("library.kind_upload")}</option>
        </select>
      </label>
      <label>
        {t("library.mask")}
        <select value={masked} onChange={(e) => change({ masked: MASKED[e.currentTarget.value] ?? null })}>
          <option value="any">{t("library.mask_any")}</option>
          <option value="with">{t("library.mask_with")}</option>
          <option value="without">{t("library.mask_without")}</option>
        </select>
      </label>
      <label class="check">
        <input type="checkbox" checked={f.favorites} onChange={(e) => change({ favorites: e.currentTarget.checked })} />
        {t("library.favorites_only")}
      </label>
    </div>
  );
}
