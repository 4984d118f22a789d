// The control units of a built-in preset whose family has a control kit:
// the kit's note, the engine nodes it lacks, its model files that are not
// downloaded yet with their install, and the units themselves.
import { Refusal, useAction } from "../../components/action";
import { DownloadsOf } from "../../components/DownloadsOf";
import { t } from "../../i18n";
import { addUnit, fileThere, installKit, kit, kitGroup, kitNote, units } from "../../stores/generate/controls";
import { unitField } from "../../stores/generate/generateExtras";
import { refusals } from "../../stores/generate/formRefusals";
import { bytes } from "../../i18n/format";
import { ControlUnit } from "./ControlUnit";
import "./tools.css";

export function ControlUnits() {
  const k = kit.value;
  const install = useAction();
  if (!k) return null;
  const missing = k.files.filter((f) => !fileThere(f));
  const group = kitGroup.value;
  const list = units.value;
  return (
    <fieldset class="group control-units">
      <legend>{t("controls.title")}</legend>
      {kitNote.value && <p class="hint">{kitNote.value}</p>}
      {k.missing_nodes.length > 0 && <p class="warning">{t("generate.missing_types", { list: k.missing_nodes.join(", ") })}</p>}
      {/* A kit of one file per type (SD 1.5) offers them all at once; a
          kit's single file is offered at each unit. */}
      {k.files.length > 1 && missing.length > 0 && list.length > 0 && (
        <div class="control-files">
          <p>{t("controls.files_missing", { list: missing.map((f) => f.name).join(", "), size: bytes(missing.reduce((s, f) => s + f.size, 0)) })}</p>
          <button type="button" disabled={install.busy} onClick={() => install.run(() => installKit())}>
            {t("controls.install_kit")}
          </button>
          <Refusal detail={install.failed} />
        </div>
      )}
      {group && list.length > 0 && missing.length > 0 && <DownloadsOf group={group} />}
      {list.map((u, i) => (
        <ControlUnit key={u.key} unit={u} n={i + 1} kit={k} error={refusals.value.fields[unitField(u)]} />
      ))}
      <button type="button" onClick={addUnit}>
        {t("controls.add")}
      </button>
    </fieldset>
  );
}
