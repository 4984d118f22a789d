// "Describe a picture": a file, a library item or a link, put into words
// by the local model as the new prompt. The dialog closes once the words
// are in the prompt; a refusal stays in it, where the person acted.
import { useEffect, useRef, useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { FileButton } from "../../components/FileButton";
import { LibraryPicker } from "../../components/LibraryPicker";
import { t } from "../../i18n";
import { describe, working, type DescribeSource } from "../../stores/generate/promptAssist";
import { AssistReadiness } from "./AssistReadiness";

export function DescribePicture({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const run = useAction();
  const [link, setLink] = useState("");
  const [picking, setPicking] = useState(false);
  useEffect(() => dialog.current?.showModal(), []);
  const go = (source: DescribeSource) =>
    run.run(
      () => describe(source),
      () => dialog.current?.close(),
    );
  const busy = working.value !== null;
  return (
    <dialog ref={dialog} class="picker" aria-label={t("assist.describe_title")} onClose={onClose}>
      <header class="picker-head">
        <h2>{t("assist.describe_title")}</h2>
        <button type="button" onClick={() => dialog.current?.close()}>
          {t("generate.close")}
        </button>
      </header>
      <p class="hint">{t("assist.describe_hint")}</p>
      <div class="slot-actions">
        <FileButton label={t("generate.choose_file")} name={t("assist.describe_file")} onFiles={(files) => files[0] && go({ file: files[0] })} />
        <button type="button" disabled={busy} onClick={() => setPicking(true)}>
          {t("generate.from_library")}
        </button>
      </div>
      {/* Not a form of its own: the dialog stands inside the generate form,
          whose submit Enter would otherwise be. */}
      <div class="describe-link">
        <input
          type="url"
          aria-label={t("assist.describe_link")}
          placeholder="https://…"
          value={link}
          onInput={(e) => setLink(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            if (link.trim()) go({ url: link });
          }}
        />
        <button type="button" disabled={busy || link.trim() === ""} onClick={() => go({ url: link })}>
          {t("assist.describe_go")}
        </button>
      </div>
      {busy && <p role="status">{t("assist.describing")}</p>}
      <Refusal detail={run.failed} />
      <AssistReadiness />
      {picking && <LibraryPicker title={t("generate.library_title")} onPick={(id) => go({ libraryId: id })} onClose={() => setPicking(false)} />}
    </dialog>
  );
}
