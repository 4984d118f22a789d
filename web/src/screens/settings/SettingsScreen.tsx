// The settings: every editable field of the settings patch with its kind,
// saved together with PUT /api/settings. A refused field shows the
// server's words under it and keeps what was typed; a new language reloads
// the page in it. The tokens are write-only. On this PC the devices panel
// comes first, with the pairing code at its top, the addresses and the QR
// code; elsewhere the
// settings are shown but not changed (the server takes them from this PC
// only).
import "../../components/components.css";
import "./settings.css";
import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { Refusal } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { ownWords, t } from "../../i18n";
import * as pairing from "../../stores/settings/pairing";
import * as store from "../../stores/settings/settings";
import { engine, statusLoad } from "../../stores/shared/status";
import { ChoiceField, ListField, SwitchField, TextField, TokenField } from "./fields";
import { DevicesPanel } from "./DevicesPanel";

const LANGUAGE_NAMES = { ru: "settings.lang_ru", en: "settings.lang_en" } as const;
const CHANNEL_LABELS = { auto: "settings.channel_auto", beta: "settings.channel_beta", stable: "settings.channel_stable" } as const;
const IS_SET = { hf_token: "has_hf_token", civitai_token: "has_civitai_token", openrouter_token: "has_openrouter_token" } as const satisfies Record<
  store.Token,
  keyof store.PublicSettings
>;

function Section({ id, title, children }: { id: string; title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

// The GPU profiles the engine manager knows, with the chosen one even
// when it knows it no more.
function profileOptions(chosen: string): { value: string; label: string }[] {
  const options = Object.entries(engine.value?.managed.profiles ?? {}).map(([value, label]) => ({
    value,
    label: ownWords(`data.gpu_profile.${value}`, label),
  }));
  if (!options.some((o) => o.value === chosen)) options.unshift({ value: chosen, label: chosen });
  return options;
}

// Saves; after a refusal the cursor goes to the first refused field, and
// the field with its refusal stands in the middle of the view, clear of
// the save bar.
function submit(form: HTMLFormElement): void {
  void store.save().then((saved) => {
    if (saved) return;
    requestAnimationFrame(() => {
      const refused = form.querySelector<HTMLElement>('[aria-invalid="true"]');
      refused?.focus({ preventScroll: true });
      (refused?.closest(".settings-field") ?? refused)?.scrollIntoView({ block: "center" });
    });
  });
}

export default function SettingsScreen() {
  useEffect(() => {
    void pairing.statusLoad.run().then(() => {
      if (pairing.pairStatus.value?.local) void store.serverModeLoad.run();
    });
  }, []);
  const refused = store.refusals.value;

  const s = store.settings.value;
  const local = pairing.pairStatus.value?.local;
  if (!s || local === undefined) {
    return (
      <>
        <h1>{t("settings.title")}</h1>
        <LoadStatus load={s ? pairing.statusLoad : statusLoad} />
      </>
    );
  }
  const d = store.draft.value;
  const err = refused.fields;
  const edited = Object.keys(d).length > 0;
  const saving = store.saving.value;
  const lists = (name: "workflow_dirs" | "sd15_negative_embeddings" | "sd15_positive_embeddings", addLabel: string) => (
    <ListField name={name} values={d[name] ?? s[name]} error={err[name]} addLabel={addLabel} onChange={(v) => store.edit(name, v)} />
  );
  const token = (name: store.Token) => (
    <TokenField
      key={name}
      name={name}
      isSet={s[IS_SET[name]]}
      typed={d[name] ?? ""}
      error={err[name]}
      onInput={(v) => store.edit(name, v)}
      onClear={() => void store.clearToken(name)}
    />
  );

  return (
    <div class="settings">
      <h1>{t("settings.title")}</h1>
      {!local && <p class="screen-note">{t("settings.local_only")}</p>}
      {local && <DevicesPanel />}
      <form
        aria-label={t("settings.title")}
        onSubmit={(e) => {
          e.preventDefault();
          submit(e.currentTarget);
        }}
      >
        <fieldset class="settings-sections" disabled={!local || saving}>
          <Section id="settings-general" title={t("settings.general")}>
            <ChoiceField
              name="lang"
              value={store.pageLang(d.lang ?? s.lang)}
              options={store.LANGUAGES.map((value) => ({ value, label: t(LANGUAGE_NAMES[value]) }))}
              hint={t("settings.lang_hint")}
              error={err.lang}
              onChange={(v) => store.edit("lang", v)}
            />
            <ChoiceField
              name="update_channel"
              value={d.update_channel ?? s.update_channel}
              options={store.UPDATE_CHANNELS.map((value) => ({ value, label: t(CHANNEL_LABELS[value]) }))}
              error={err.update_channel}
              onChange={(v) => store.edit("update_channel", store.UPDATE_CHANNELS.find((c) => c === v) ?? "auto")}
            />
          </Section>
          <Section id="settings-engine" title={t("settings.engine")}>
            <TextField name="comfy_url" inputMode="url" value={d.comfy_url ?? s.comfy_url} error={err.comfy_url} onInput={(v) => store.edit("comfy_url", v)} />
            <SwitchField
              name="comfy_managed"
              checked={d.comfy_managed ?? s.comfy_managed}
              hint={t("settings.comfy_managed_hint")}
              error={err.comfy_managed}
              onChange={(v) => store.edit("comfy_managed", v)}
            />
            <TextField
              name="comfy_install_dir"
              value={d.comfy_install_dir ?? s.comfy_install_dir}
              error={err.comfy_install_dir}
              onInput={(v) => store.edit("comfy_install_dir", v)}
            />
            <TextField
              name="comfy_extra_args"
              value={d.comfy_extra_args ?? s.comfy_extra_args}
              error={err.comfy_extra_args}
              onInput={(v) => store.edit("comfy_extra_args", v)}
            />
            <ChoiceField
              name="gpu_profile"
              value={d.gpu_profile ?? s.gpu_profile}
              options={profileOptions(d.gpu_profile ?? s.gpu_profile)}
              hint={t("settings.gpu_profile_hint")}
              error={err.gpu_profile}
              onChange={(v) => store.edit("gpu_profile", v)}
            />
          </Section>
          <Section id="settings-workflows" title={t("settings.workflows")}>
            {lists("workflow_dirs", t("settings.add_folder"))}
            <SwitchField
              name="use_comfy_workflows"
              checked={d.use_comfy_workflows ?? s.use_comfy_workflows}
              error={err.use_comfy_workflows}
              onChange={(v) => store.edit("use_comfy_workflows", v)}
            />
          </Section>
          {local && (
            <Section id="settings-access" title={t("settings.access")}>
              <SwitchField
                name="server_mode"
                checked={d.server_mode ?? store.serverMode.value ?? false}
                hint={t("settings.server_mode_hint")}
                error={err.server_mode}
                onChange={(v) => store.edit("server_mode", v)}
              />
              <LoadStatus load={store.serverModeLoad} idleIsLoading={false} />
            </Section>
          )}
          <Section id="settings-tokens" title={t("settings.tokens")}>
            <p class="settings-hint">{t("settings.tokens_hint")}</p>
            {store.TOKENS.map((name) => token(name))}
          </Section>
          <Section id="settings-embeddings" title={t("settings.embeddings")}>
            {lists("sd15_negative_embeddings", t("settings.add_name"))}
            {lists("sd15_positive_embeddings", t("settings.add_name"))}
          </Section>
        </fieldset>
        {local && (
          <div class="settings-actions">
            <button type="submit" class="primary" disabled={saving || !edited}>
              {saving ? t("settings.saving") : t("settings.save")}
            </button>
            <button type="button" disabled={saving || !edited} onClick={store.discard}>
              {t("settings.discard")}
            </button>
            <p class="settings-saved" role="status">
              {store.saved.value && !edited ? t("settings.saved") : ""}
            </p>
            <Refusal detail={refused.general} />
          </div>
        )}
      </form>
    </div>
  );
}
