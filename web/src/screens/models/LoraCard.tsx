// One installed LoRA: its preview picture (a new one from a file), its
// family, and its note: the trigger words and a description.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { FileButton } from "../../components/FileButton";
import { t } from "../../i18n";
import { previewUrl, saveNote, setPreview, type ModelRecord } from "../../stores/models/modelIndex";
import { FamilySelect } from "./FamilySelect";
import { bytes } from "../../i18n/format";

const words = (text: string) =>
  text
    .split(",")
    .map((w) => w.trim())
    .filter((w) => w !== "");

export function LoraCard({ lora }: { lora: ModelRecord }) {
  const note = useAction();
  const picture = useAction();
  const [triggers, setTriggers] = useState(lora.trigger.join(", "));
  const [description, setDescription] = useState(lora.description);
  const [saved, setSaved] = useState(false);
  const id = `lora-${lora.name.replace(/[^\w-]/g, "_")}`;
  return (
    <article class="lora" aria-labelledby={id}>
      <div class="lora-preview">
        {lora.preview ? (
          <img src={previewUrl(lora.name)} alt={t("models.preview_of", { name: lora.name })} />
        ) : (
          <span class="variant-note">{t("models.no_preview")}</span>
        )}
      </div>
      <div class="lora-body">
        <h3 id={id}>{lora.name}</h3>
        <p class="variant-note">
          {bytes(lora.size)}
          {lora.family_name && ` · ${lora.family_name}`}
        </p>
        <FamilySelect record={lora} />
        <FileButton
          label={t("models.upload_preview")}
          name={t("models.upload_preview_of", { name: lora.name })}
          onFiles={([file]) => {
            if (file) picture.run(() => setPreview(lora.name, file));
          }}
        />
        <Refusal detail={picture.failed} />
        <form
          class="lora-note"
          onSubmit={(e) => {
            e.preventDefault();
            setSaved(false);
            note.run(
              () => saveNote(lora.name, words(triggers), description),
              () => setSaved(true),
            );
          }}
        >
          <label>
            {t("models.triggers")}
            <input value={triggers} onInput={(e) => setTriggers(e.currentTarget.value)} />
          </label>
          <label>
            {t("models.description")}
            <textarea rows={2} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
          </label>
          <div class="section-head">
            <button type="submit" disabled={note.busy} aria-label={t("models.save_note_of", { name: lora.name })}>
              {t("models.save_note")}
            </button>
            {saved && <span role="status">{t("models.saved")}</span>}
          </div>
          <Refusal detail={note.failed} />
        </form>
      </div>
    </article>
  );
}
