// The dataset's settings: its name, the trigger word every caption begins
// with, the class word, the base family with its training resolution (and
// how many pictures are smaller than it), the caption style and the further
// rules given to the caption models and the agents. Saved together.
import { useEffect, useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";

export function SettingsPanel({ settings }: { settings: lora.Settings }) {
  const save = useAction();
  const [form, setForm] = useState(settings);
  // A change saved elsewhere (another tab, an agent) shows when this form
  // holds no edit of its own.
  const [edited, setEdited] = useState(false);
  useEffect(() => {
    if (!edited) setForm(settings);
  }, [settings]);
  const edit = (key: keyof lora.Settings, value: string) => {
    setEdited(true);
    setForm({ ...form, [key]: value });
  };
  const families = lora.families.value;
  const chosen = families.find((f) => f.id === form.family);
  const small = chosen ? (lora.dataset.value?.images ?? []).filter((p) => lora.tooSmall(p, chosen.resolution)).length : 0;
  return (
    <section class="ds-section" aria-labelledby="lora-settings">
      <h2 id="lora-settings">{t("lora.settings")}</h2>
      <form
        class="ds-settings"
        onSubmit={(e) => {
          e.preventDefault();
          save.run(
            () => lora.saveSettings(form),
            () => setEdited(false),
          );
        }}
      >
        <label>
          {t("lora.name")}
          <input value={form.name} onInput={(e) => edit("name", e.currentTarget.value)} />
        </label>
        <label>
          {t("lora.trigger")}
          <input value={form.trigger} spellcheck={false} onInput={(e) => edit("trigger", e.currentTarget.value)} aria-describedby="lora-trigger-hint" />
        </label>
        <p class="ds-hint" id="lora-trigger-hint">
          {t("lora.trigger_hint")}
        </p>
        <label>
          {t("lora.class_word")}
          <input value={form.class_word} spellcheck={false} onInput={(e) => edit("class_word", e.currentTarget.value)} />
        </label>
        <label>
          {t("lora.family")}
          <select value={form.family} onChange={(e) => edit("family", e.currentTarget.value)} aria-describedby="lora-family-hint">
            {!chosen && <option value={form.family}>{form.family || t("lora.family_none")}</option>}
            {families.map((f) => (
              <option key={f.id} value={f.id}>
                {t("lora.family_option", { name: f.name, n: f.resolution })}
              </option>
            ))}
          </select>
        </label>
        <p class="ds-hint" id="lora-family-hint">
          {chosen && t("lora.resolution", { n: chosen.resolution })}
          {small > 0 && (
            <span class="ds-warning" role="status">
              {" "}
              {t("lora.small_count", { n: small, res: chosen?.resolution ?? 0 })}
            </span>
          )}
        </p>
        <label>
          {t("lora.caption_style")}
          <select value={form.caption_style} onChange={(e) => edit("caption_style", e.currentTarget.value)}>
            <option value="sentences">{t("lora.style_sentences")}</option>
            <option value="tags">{t("lora.style_tags")}</option>
          </select>
        </label>
        <label>
          {t("lora.caption_template")}
          <textarea rows={2} value={form.caption_template} onInput={(e) => edit("caption_template", e.currentTarget.value)} />
        </label>
        <div class="ds-row">
          <button type="submit" class="primary" disabled={save.busy || !edited}>
            {t("lora.save_settings")}
          </button>
          <Refusal detail={save.failed} />
        </div>
      </form>
    </section>
  );
}
