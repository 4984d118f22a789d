// One action of a control and its refusal: `run` calls the store, and a
// Refused keeps its words to show beside the control (an Unreachable
// is the shell's notice, said once for the whole page).
import { useState } from "preact/hooks";
import { Refused, Unreachable } from "../api/client";
import { serverWords } from "../api/refusalWords";
import { t } from "../i18n";

export function useAction() {
  const [failed, setFailed] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  return {
    failed,
    busy,
    run(action: () => Promise<unknown>, then?: () => void): void {
      setFailed(null);
      setBusy(true);
      action().then(
        () => {
          setBusy(false);
          then?.();
        },
        (e: unknown) => {
          setBusy(false);
          if (e instanceof Refused) setFailed(e.message);
          else if (!(e instanceof Unreachable)) throw e;
        },
      );
    },
  };
}

/** A technical account (the server's words, curl's text) behind a
 * "Details" disclosure. */
export function Details({ text }: { text: string }) {
  return (
    <details class="refusal-details">
      <summary>{t("refusal.details")}</summary>
      <span>{text}</span>
    </details>
  );
}

/** The server's own words behind a refusal the page says in its own
 * (`words`), behind a "Details" disclosure; nothing when they are the same. */
export function ServerWords({ words }: { words: string }) {
  const detail = serverWords(words);
  return detail === undefined ? null : <Details text={detail} />;
}

/** A refusal's words where the person acted; nothing when there is none. */
export function Refusal({ detail, id }: { detail: string | null | undefined; id?: string }) {
  if (!detail) return null;
  return (
    <div class="refusal" role="alert">
      <span id={id}>{detail}</span>
      <ServerWords words={detail} />
    </div>
  );
}
