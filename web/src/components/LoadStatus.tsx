// Where a store's load stands, said the same way on every screen: "loading"
// while nothing has come, the refusal with "try again" when it failed.
// `Loaded` shows its content only once the load is ready, so a screen says
// "empty" only after the data came.
import type { ComponentChildren } from "preact";
import { t } from "../i18n";
import type { Load } from "../stores/shared/loadState";
import { ServerWords } from "./action";

interface Props {
  load: Pick<Load<[]>, "state" | "retry">;
  /** Say "loading" before the load was asked for, too (default true). */
  idleIsLoading?: boolean;
}

export function LoadStatus({ load, idleIsLoading = true }: Props) {
  const s = load.state.value;
  if (s.state === "ready" || (s.state === "idle" && !idleIsLoading)) return null;
  if (s.state !== "failed") return <p class="screen-note">{t("common.loading")}</p>;
  return (
    <div class="load-failed" role="alert">
      <p class="refusal">{t("common.load_failed", { detail: s.refusal })}</p>
      <ServerWords words={s.refusal} />
      <button type="button" onClick={() => void load.retry()}>
        {t("common.try_again")}
      </button>
    </div>
  );
}

export function Loaded({ load, children }: { load: Props["load"]; children: () => ComponentChildren }) {
  return load.state.value.state === "ready" ? <>{children()}</> : <LoadStatus load={load} />;
}
