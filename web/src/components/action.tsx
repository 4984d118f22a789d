// One action of a control and its refusal: `run` calls the store, and a
// Refused keeps its `detail` to show beside the control (an Unreachable
// is the shell's notice, said once for the whole page).
import { useState } from "preact/hooks";
import { Refused, Unreachable } from "../api/client";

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
          if (e instanceof Refused) setFailed(e.detail);
          else if (!(e instanceof Unreachable)) throw e;
        },
      );
    },
  };
}

/** A refusal's words where the person acted; nothing when there is none. */
export function Refusal({ detail, id }: { detail: string | null | undefined; id?: string }) {
  if (!detail) return null;
  return (
    <p class="refusal" role="alert" id={id}>
      {detail}
    </p>
  );
}
