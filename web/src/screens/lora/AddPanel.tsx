// Adding pictures: files from this device (chosen, or dropped anywhere on
// the panel) and pictures of the library, which its selection sends here.
// The server's words for a file it refuses are shown here.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { FileButton } from "../../components/FileButton";
import { showScreen } from "../../stores/shared/navigation";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";

export function AddPanel() {
  const add = useAction();
  const [over, setOver] = useState(false);
  // Every file goes: the server says in its words which it cannot read.
  const send = (files: File[]) => {
    if (files.length > 0) add.run(() => lora.addFiles(files));
  };
  return (
    <section
      class="ds-section ds-add"
      aria-labelledby="lora-add"
      data-over={over}
      onDragOver={(e) => {
        if (!e.dataTransfer?.types.includes("Files")) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        if (!e.dataTransfer?.types.includes("Files")) return;
        e.preventDefault();
        setOver(false);
        send([...e.dataTransfer.files]);
      }}
    >
      <h2 id="lora-add">{t("lora.add")}</h2>
      <p class="ds-hint">{t("lora.add_hint")}</p>
      <div class="ds-row">
        <FileButton label={t("lora.add_files")} multiple onFiles={send} />
        <button type="button" onClick={() => showScreen("library")}>
          {t("lora.from_library")}
        </button>
        {add.busy && <span role="status">{t("lora.adding")}</span>}
      </div>
      <p class="ds-hint">{t("lora.from_library_hint")}</p>
      <Refusal detail={add.failed} />
    </section>
  );
}
