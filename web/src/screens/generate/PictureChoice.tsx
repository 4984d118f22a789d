// A picture for a control unit or a style reference: from a file, the
// library, or the project canvas when one stands beside the form; shown
// small, with a way to take it away. A file the browser cannot read as a
// picture is said so at the choice.
import { useState } from "preact/hooks";
import { Refused, Unreachable } from "../../api/client";
import { Refusal } from "../../components/action";
import { FileButton } from "../../components/FileButton";
import { LibraryPicker } from "../../components/LibraryPicker";
import { t } from "../../i18n";
import { canvasPicture, canvasPictureSource, libraryPicture } from "../../stores/generate/controls";
import type { HeldPicture } from "../../stores/generate/generateExtras";

interface Props {
  /** What the picture is for, naming its controls ("Control 1"). */
  label: string;
  picture: HeldPicture | null;
  onPicture: (blob: Blob | null) => Promise<void>;
}

export function PictureChoice({ label, picture, onPicture }: Props) {
  const [picking, setPicking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const take = async (get: () => Promise<Blob | null | undefined>) => {
    setProblem(null);
    try {
      const blob = await get();
      if (blob) await onPicture(blob);
    } catch (e) {
      if (e instanceof Unreachable) return;
      setProblem(e instanceof Refused ? e.message : t("generate.not_picture"));
    }
  };
  return (
    <div class="picture-choice">
      {picture ? (
        <img class="picture-choice-img" src={picture.url} alt={t("controls.picture_of", { name: label })} />
      ) : (
        <p class="picture-choice-empty">{t("controls.no_picture")}</p>
      )}
      <div class="slot-actions">
        <FileButton
          label={t("generate.choose_file")}
          name={t("controls.file_for", { name: label })}
          onFiles={(files) => void take(() => Promise.resolve(files[0]))}
        />
        <button type="button" aria-label={t("controls.library_for", { name: label })} onClick={() => setPicking(true)}>
          {t("generate.from_library")}
        </button>
        {canvasPictureSource.value && (
          <button type="button" aria-label={t("controls.canvas_for", { name: label })} onClick={() => void take(canvasPicture)}>
            {t("controls.from_canvas")}
          </button>
        )}
        {picture && (
          <button type="button" aria-label={t("controls.remove_picture_of", { name: label })} onClick={() => void onPicture(null)}>
            {t("generate.remove_picture")}
          </button>
        )}
      </div>
      <Refusal detail={problem} />
      {picking && <LibraryPicker title={t("generate.library_title")} onPick={(id) => void take(() => libraryPicture(id))} onClose={() => setPicking(false)} />}
    </div>
  );
}
