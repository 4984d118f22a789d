// What the opened workflow lacks: the engine's missing node classes, the
// schema's warnings, and its missing model files, each with the catalog
// preset that installs it when there is one.
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { asked as askedPresets, catalog, catalogLoad, install } from "../../stores/models/catalog";
import { opened } from "../../stores/generate/form";

const baseName = (name: string) => name.replace(/\\/g, "/").split("/").pop()?.toLowerCase() ?? "";

// The catalog preset (and variant) whose files include `file`.
function installerOf(file: string): { preset: string; variant: string } | null {
  const want = baseName(file);
  for (const p of catalog.value?.presets ?? []) {
    for (const v of p.variants) {
      if (baseName(v.file) === want || v.missing.some((m) => baseName(m.name) === want)) return { preset: p.id, variant: v.id };
    }
  }
  return null;
}

export function Missing() {
  const o = opened.value;
  const asked = askedPresets.value;
  const installing = useAction();
  const models = o?.schema.missing_models ?? [];
  useEffect(() => {
    if (models.length > 0 && catalogLoad.state.peek().state === "idle") void catalogLoad.run();
  }, [o]);
  if (!o) return null;
  const types = o.detail.missing_types;
  const warnings = o.detail.warnings;
  if (types.length === 0 && warnings.length === 0 && models.length === 0) return null;

  const installAll = (which: { preset: string; variant: string }[]) => installing.run(() => install(which));
  const installers = models.map((m) => installerOf(m.value));
  const pending = installers.filter((i): i is { preset: string; variant: string } => i !== null && !asked.has(i.preset));

  return (
    <section class="missing" aria-label={t("generate.warnings")}>
      {types.length > 0 && <p class="warning">{t("generate.missing_types", { list: types.join(", ") })}</p>}
      {warnings.map((w) => (
        <p class="warning" key={w}>
          {w}
        </p>
      ))}
      {models.length > 0 && (
        <>
          <h3>{t("generate.missing_models")}</h3>
          <LoadStatus load={catalogLoad} idleIsLoading={false} />
          <ul>
            {models.map((m, i) => {
              const by = installers[i];
              return (
                <li key={`${m.node}.${m.input}`}>
                  <span class="missing-file">{m.value}</span> <span class="missing-where">{`${m.title} · ${m.input}`}</span>
                  {m.optional && <span class="badge">{t("generate.optional")}</span>}{" "}
                  {by === null || by === undefined ? (
                    <span class="missing-hint">{t("generate.not_in_catalog")}</span>
                  ) : asked.has(by.preset) ? (
                    <span class="missing-hint">{t("generate.installing")}</span>
                  ) : (
                    <button type="button" disabled={installing.busy} onClick={() => installAll([by])}>
                      {t("generate.install")}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
          {pending.length > 1 && (
            <button type="button" disabled={installing.busy} onClick={() => installAll(pending)}>
              {t("generate.install_all")}
            </button>
          )}
        </>
      )}
      <Refusal detail={installing.failed} />
    </section>
  );
}
