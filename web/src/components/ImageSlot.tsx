// One image slot of a workflow: a picture from a file, dropped or pasted,
// picked from the library or dragged from the results strip, with a mask
// painted over it when the workflow uses one or the picture is the
// starting latent (then the mask inpaints). A built-in workflow's slot
// without a picture is a blank canvas of the size chosen here.
import "./components.css";
import { useState } from "preact/hooks";
import { Refused, Unreachable } from "../api/client";
import { Refusal } from "./action";
import { FileButton } from "./FileButton";
import { t } from "../i18n";
import { paramName } from "../i18n/params";
import type { Size } from "../stores/generate/formModel";
import { clearPicture, setMask, setPicture, setPictureFromLibrary, type Picture } from "../stores/generate/pictures";
import type { ImageSlot as Slot } from "../stores/generate/workflowSchema";
import { LibraryPicker } from "./LibraryPicker";
import { MaskPainter } from "./MaskPainter";

interface Props {
  slot: Slot;
  picture: Picture | undefined;
  error?: string | undefined;
  /** The blank canvas's sizes and the chosen one; absent when the slot needs a picture. */
  blank?: { sizes: Size[]; size: Size; onSize: (size: Size) => void } | undefined;
}

const sizeText = (s: Size) => `${s.width} × ${s.height}`;

/** The drag data of a library picture (its id) that a slot takes. */
export const ITEM_DRAG = "application/x-velmora-item";

export function ImageSlot({ slot, picture, error, blank }: Props) {
  const [picking, setPicking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const id = `slot-${slot.node}`;
  const name = paramName(slot.key, slot.label);

  const take = async (file: Blob | null | undefined) => {
    if (!file) return;
    setProblem(null);
    try {
      await setPicture(slot, file);
    } catch {
      setProblem(t("generate.not_picture"));
    }
  };
  const fromLibrary = async (itemId: string) => {
    setProblem(null);
    try {
      await setPictureFromLibrary(slot, itemId);
    } catch (e) {
      if (!(e instanceof Unreachable)) setProblem(e instanceof Refused ? e.message : t("generate.not_picture"));
    }
  };
  const shown = problem ?? error;

  return (
    <section
      class="slot"
      aria-labelledby={`${id}-label`}
      data-invalid={shown ? true : undefined}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        const item = e.dataTransfer?.getData(ITEM_DRAG);
        if (item) void fromLibrary(item);
        else void take(e.dataTransfer?.files[0]);
      }}
      onPaste={(e) => {
        const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
        if (file) {
          e.preventDefault();
          void take(file);
        }
      }}
    >
      <h3 id={`${id}-label`}>{name}</h3>
      {picture && (slot.mask || slot.latent.length > 0) ? (
        <MaskPainter key={picture.url} width={picture.width} height={picture.height} mask={picture.mask} label={name} onChange={(m) => setMask(slot, m)}>
          <img src={picture.url} alt={name} width={picture.width} height={picture.height} />
        </MaskPainter>
      ) : picture ? (
        <div class="slot-picture" style={{ aspectRatio: `${picture.width} / ${picture.height}` }}>
          <img src={picture.url} alt={name} width={picture.width} height={picture.height} />
        </div>
      ) : (
        <div class="slot-empty" role="group" tabIndex={0} aria-label={t("generate.drop_hint")}>
          {blank ? t("generate.blank_canvas") : t("generate.drop_hint")}
        </div>
      )}
      <div class="slot-actions">
        <FileButton label={t("generate.choose_file")} onFiles={(files) => void take(files[0])} />
        <button type="button" onClick={() => setPicking(true)}>
          {t("generate.from_library")}
        </button>
        {picture && (
          <button type="button" onClick={() => clearPicture(slot)}>
            {t("generate.remove_picture")}
          </button>
        )}
        {!picture && blank && (
          <label>
            {t("generate.canvas_size")}
            <select
              value={sizeText(blank.size)}
              onChange={(e) => {
                const s = blank.sizes[e.currentTarget.selectedIndex];
                if (s) blank.onSize(s);
              }}
            >
              {blank.sizes.map((s) => (
                <option key={sizeText(s)}>{sizeText(s)}</option>
              ))}
            </select>
          </label>
        )}
      </div>
      <Refusal detail={shown} />
      {picking && <LibraryPicker title={t("generate.library_title")} onPick={(itemId) => void fromLibrary(itemId)} onClose={() => setPicking(false)} />}
    </section>
  );
}
