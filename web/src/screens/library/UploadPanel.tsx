// Adding outside pictures: files from this device (the picker, or dropped
// on the library) and a picture from a web link. A failed file stays
// listed with the server's words, to try again without choosing it again;
// a refused link keeps its text, with the refusal at the field.
import { signal } from "@preact/signals";
import { Refused, Unreachable } from "../../api/client";
import { t } from "../../i18n";
import * as library from "../../stores/library/library";
import { Refusal } from "../../components/action";
import { FileButton } from "../../components/FileButton";

const link = signal("");
const linkSending = signal(false);
const linkFailed = signal<string | null>(null);

/** Adds the picture at `url` (typed, or a link dropped on the library). */
export async function addLink(url: string): Promise<void> {
  link.value = url;
  linkFailed.value = null;
  linkSending.value = true;
  try {
    await library.uploadUrl(url.trim());
    link.value = "";
  } catch (e) {
    if (e instanceof Refused) linkFailed.value = e.message;
    else if (e instanceof Unreachable) linkFailed.value = e.message;
    else throw e;
  } finally {
    linkSending.value = false;
  }
}

export function UploadPanel() {
  return (
    <div class="upload">
      <FileButton label={t("library.upload")} multiple onFiles={(files) => void library.upload(files)} />
      <form
        class="upload-link"
        onSubmit={(e) => {
          e.preventDefault();
          if (link.value.trim() !== "") void addLink(link.value);
        }}
      >
        <input
          type="url"
          inputMode="url"
          placeholder="https://"
          aria-label={t("library.link")}
          aria-invalid={linkFailed.value !== null}
          aria-describedby={linkFailed.value !== null ? "library-link-refusal" : undefined}
          value={link.value}
          onInput={(e) => {
            link.value = e.currentTarget.value;
          }}
        />
        <button type="submit" disabled={linkSending.value}>
          {t("library.link_add")}
        </button>
        <Refusal detail={linkFailed.value} id="library-link-refusal" />
      </form>
    </div>
  );
}

/** The uploads on their way and the failed ones, each with its name. */
export function UploadList() {
  const list = library.uploads.value;
  if (list.length === 0) return null;
  return (
    <ul class="upload-list" aria-label={t("library.uploads")}>
      {list.map((u) => (
        <li key={u.key}>
          <span class="upload-name">{u.file.name}</span>
          {u.failed === null ? (
            <span class="upload-state">{t("library.uploading")}</span>
          ) : (
            <>
              <Refusal detail={u.failed} />
              <button type="button" onClick={() => void library.retryUpload(u.key)} aria-label={t("library.upload_retry", { name: u.file.name })}>
                {t("common.retry")}
              </button>
              <button type="button" onClick={() => library.dismissUpload(u.key)} aria-label={t("library.upload_dismiss", { name: u.file.name })}>
                {t("library.dismiss")}
              </button>
            </>
          )}
        </li>
      ))}
    </ul>
  );
}
