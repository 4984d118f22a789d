// The dataset as a ZIP of numbered pairs (0001.png beside 0001.txt), flat
// or in kohya's layout: one folder "<repeats>_<trigger> <class>". It says
// before the download the file's name and how many pictures go without a
// caption file.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";

const MAX_REPEATS = 1000;

export function ExportPanel({ settings, count, uncaptioned }: { settings: lora.Settings; count: number; uncaptioned: number }) {
  const run = useAction();
  const [layout, setLayout] = useState<lora.Layout>("flat");
  const [repeats, setRepeats] = useState(10);
  const folder = `${repeats}_${settings.trigger} ${settings.class_word}`.trim();
  const valid = Number.isInteger(repeats) && repeats >= 1 && repeats <= MAX_REPEATS;
  return (
    <section class="ds-section" aria-labelledby="lora-export">
      <h2 id="lora-export">{t("lora.export")}</h2>
      <fieldset class="ds-layout">
        <legend>{t("lora.layout")}</legend>
        <label>
          <input type="radio" name="lora-layout" checked={layout === "flat"} onChange={() => setLayout("flat")} />
          {t("lora.layout_flat")}
        </label>
        <label>
          <input type="radio" name="lora-layout" checked={layout === "kohya"} onChange={() => setLayout("kohya")} />
          {t("lora.layout_kohya")}
        </label>
      </fieldset>
      {layout === "kohya" && (
        <>
          <label class="ds-repeats">
            {t("lora.repeats")}
            <input type="number" min={1} max={MAX_REPEATS} value={repeats} aria-invalid={!valid} onInput={(e) => setRepeats(e.currentTarget.valueAsNumber)} />
          </label>
          <p class="ds-hint">
            {t("lora.folder")} <span class="ds-path">{folder}</span>
          </p>
        </>
      )}
      <p class="ds-hint">
        {t("lora.export_file")} <span class="ds-path">{settings.export_file}</span>
      </p>
      {uncaptioned > 0 && <p class="ds-warning">{t(layout === "kohya" ? "lora.export_uncaptioned_kohya" : "lora.export_uncaptioned", { n: uncaptioned })}</p>}
      <div class="ds-row">
        <button type="button" class="primary" disabled={count === 0 || !valid || run.busy} onClick={() => run.run(() => lora.exportZip(layout, repeats))}>
          {t("lora.export_zip", { n: count })}
        </button>
        <Refusal detail={run.failed} />
      </div>
    </section>
  );
}
