// Fast mode beside the canvas: its state, the preset with its files (install
// what is missing, with the progress of each file), warm up and free the
// engine's memory, the settings (the own model among the SD 1.5
// checkpoints only); then the ideas and the live brush.
import { useEffect } from "preact/hooks";
import { Details, Refusal, useAction } from "../../components/action";
import { failureWords } from "../../components/DownloadFailure";
import { LoadStatus } from "../../components/LoadStatus";
import { ownWords, t } from "../../i18n";
import { free, install, saveSettings, status, statusLoad, warmedIn, warmup, type FastStatus } from "../../stores/canvas/fast";
import { sd15Checkpoints } from "../../stores/canvas/fastCheckpoints";
import { index, indexLoad } from "../../stores/models/modelIndex";
import { IdeasPanel } from "./IdeasPanel";
import { LivePanel } from "./LivePanel";

const mb = (bytes: number) => Math.round(bytes / 1048576);

function Downloads({ list }: { list: FastStatus["downloads"] }) {
  if (list.length === 0) return null;
  return (
    <ul class="fast-downloads" aria-label={t("fast.downloads")}>
      {list.map((d) => (
        <li key={d.key}>
          <span>{d.name}</span>
          {d.error ? (
            <div class="refusal">
              {failureWords(d)}
              <Details text={d.error} />
            </div>
          ) : d.finished ? (
            <span>{t("fast.file_done")}</span>
          ) : (
            <progress max={d.total || 1} value={d.done} aria-label={t("fast.file_progress", { name: d.name, done: mb(d.done), total: mb(d.total) })} />
          )}
        </li>
      ))}
    </ul>
  );
}

function Settings({ s }: { s: FastStatus }) {
  const action = useAction();
  const set = (change: Parameters<typeof saveSettings>[0]) => action.run(() => saveSettings(change));
  const preset = s.presets.find((p) => p.id === s.settings.preset) ?? s.presets[0];
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return (
    <div class="fast-settings">
      <label>
        {t("fast.preset")}
        <select
          value={preset?.id}
          onChange={(e) => {
            const id = s.presets.find((p) => p.id === e.currentTarget.value)?.id;
            if (id) set({ preset: id });
          }}
        >
          {s.presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.ready ? p.name : `${p.name} · ${t("fast.not_installed")}`}
            </option>
          ))}
        </select>
      </label>
      {preset && <p class="fast-note">{ownWords(`data.fast_preset.${preset.id}`, preset.description)}</p>}
      {preset?.custom_checkpoint && (
        <label>
          {t("fast.checkpoint")}
          <select value={text(s.settings.checkpoint)} onChange={(e) => set({ checkpoint: e.currentTarget.value || null })}>
            <option value="">{t("fast.preset_checkpoint")}</option>
            {sd15Checkpoints(s.checkpoints, index.value?.models ?? []).map((c) => (
              <option key={c}>{c}</option>
            ))}
          </select>
        </label>
      )}
      <label>
        {t("fast.style_lora")}
        <select value={text(s.settings.style_lora)} onChange={(e) => set({ style_lora: e.currentTarget.value || null })}>
          <option value="">{t("fast.no_style")}</option>
          {s.loras.map((l) => (
            <option key={l}>{l}</option>
          ))}
        </select>
      </label>
      <Refusal detail={action.failed} />
    </div>
  );
}

export function FastPanel() {
  const act = useAction();
  useEffect(() => {
    void statusLoad.run();
    // The families of the engine's checkpoints, for the own model's choice.
    if (indexLoad.state.peek().state === "idle") void indexLoad.run();
  }, []);
  const s = status.value;
  if (!s) {
    return (
      <div class="fast" role="region" aria-label={t("fast.title")}>
        <h2>{t("fast.title")}</h2>
        <LoadStatus load={statusLoad} />
      </div>
    );
  }
  const preset = s.presets.find((p) => p.id === s.settings.preset) ?? s.presets[0];
  const installing = s.downloads.some((d) => !d.finished && !d.error);
  return (
    <div class="fast" role="region" aria-labelledby="fast-title">
      <h2 id="fast-title">{t("fast.title")}</h2>
      <p role="status">
        {!s.online ? t("fast.offline") : preset?.ready ? t("fast.ready", { name: preset.name }) : t("fast.needs_install", { name: preset?.name ?? "" })}
        {s.live_ms !== null && ` · ${t("fast.live_ms", { ms: s.live_ms })}`}
      </p>
      <Settings s={s} />
      <div class="fast-actions">
        {preset && !preset.ready && (
          <button type="button" class="primary" disabled={act.busy || installing} onClick={() => act.run(() => install(preset.id))}>
            {installing ? t("fast.installing") : t("fast.install", { name: preset.name })}
          </button>
        )}
        <button type="button" disabled={act.busy || !s.online} onClick={() => act.run(warmup)}>
          {t("fast.warmup")}
        </button>
        <button type="button" disabled={act.busy || !s.online} onClick={() => act.run(free)}>
          {t("fast.free")}
        </button>
      </div>
      {warmedIn.value !== null && <p role="status">{t("fast.warmed", { s: warmedIn.value })}</p>}
      <Refusal detail={act.failed} />
      <Downloads list={s.downloads} />
      <IdeasPanel />
      <LivePanel />
    </div>
  );
}
