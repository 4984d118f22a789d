// Beside the prompt: the assistant's "improve" and "translate" (streamed
// into the prompt, with stop and one undo), its options, "describe a
// picture", and this device's prompt history.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { assist, cancel, options, setOptions, undo, undoText, working, type AssistMode } from "../../stores/generate/promptAssist";
import { AssistReadiness } from "./AssistReadiness";
import { DescribePicture } from "./DescribePicture";
import { PromptHistory } from "./PromptHistory";
import "./tools.css";

export function PromptTools() {
  const run = useAction();
  const [describing, setDescribing] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const busy = working.value;
  const start = (mode: AssistMode) => run.run(() => assist(mode));
  return (
    <div class="prompt-assist">
      <div class="prompt-tools" role="group" aria-label={t("assist.tools")}>
        <button type="button" disabled={busy !== null} onClick={() => start("enhance")}>
          {busy === "enhance" ? t("assist.improving") : t("assist.improve")}
        </button>
        <button type="button" disabled={busy !== null} onClick={() => start("translate")}>
          {busy === "translate" ? t("assist.translating") : t("assist.translate")}
        </button>
        {(busy === "enhance" || busy === "translate") && (
          <button type="button" onClick={cancel}>
            {t("assist.stop")}
          </button>
        )}
        {undoText.value !== null && busy === null && (
          <button type="button" onClick={undo}>
            {t("assist.undo")}
          </button>
        )}
        <button type="button" disabled={busy !== null} onClick={() => setDescribing(true)}>
          {busy === "describe" ? t("assist.describing") : t("assist.describe")}
        </button>
        <button type="button" onClick={() => setBrowsing(true)}>
          {t("history.open")}
        </button>
      </div>
      <details class="prompt-assist-options">
        <summary>{t("assist.options")}</summary>
        <label>
          {t("assist.template")}
          <textarea value={options.value.template} placeholder={t("assist.template_hint")} onInput={(e) => setOptions({ template: e.currentTarget.value })} />
        </label>
        <label class="toggle">
          <input type="checkbox" checked={options.value.sampling} onChange={(e) => setOptions({ sampling: e.currentTarget.checked })} />
          {t("assist.sampling")}
        </label>
      </details>
      <Refusal detail={run.failed} />
      {!describing && <AssistReadiness />}
      {describing && <DescribePicture onClose={() => setDescribing(false)} />}
      {browsing && <PromptHistory onClose={() => setBrowsing(false)} />}
    </div>
  );
}
