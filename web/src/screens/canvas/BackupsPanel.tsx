// The document's backups: each with its time and its layers' names; back
// up now; restore after asking.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { lang, t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";

function when(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString(lang === "en" ? "en-GB" : "ru-RU");
}

export function BackupsPanel() {
  const list = canvas.backups.value;
  const [asking, setAsking] = useState<string | null>(null);
  const now = useAction();
  const restore = useAction();
  return (
    <section class="canvas-panel" aria-labelledby="canvas-backups">
      <header class="canvas-panel-head">
        <h2 id="canvas-backups">{t("canvas.backups")}</h2>
        {list === null ? (
          <button type="button" onClick={() => void canvas.backupList.run()}>
            {t("canvas.backups_show")}
          </button>
        ) : (
          <button type="button" disabled={now.busy} onClick={() => now.run(canvas.backupNow)}>
            {t("canvas.backup_now")}
          </button>
        )}
      </header>
      <LoadStatus load={canvas.backupList} idleIsLoading={false} />
      <Refusal detail={now.failed ?? restore.failed} />
      {list !== null && list.length === 0 && <p class="screen-note">{t("canvas.backups_none")}</p>}
      {list !== null && list.length > 0 && (
        <ul class="canvas-backups">
          {list.map((b) => {
            const time = when(b.saved_at);
            return (
              <li key={b.name}>
                <p>
                  <strong>{t("canvas.backup_at", { time })}</strong>
                </p>
                <p class="canvas-backup-layers">{b.layers.map((n) => (typeof n === "string" ? n : "—")).join(", ")}</p>
                {b.missing > 0 && <p class="canvas-backup-layers">{t("canvas.backup_missing", { n: b.missing })}</p>}
                {asking === b.name ? (
                  <div role="group" aria-label={t("canvas.restore_ask", { time })}>
                    <p>{t("canvas.restore_ask", { time })}</p>
                    <button
                      type="button"
                      disabled={restore.busy}
                      onClick={() => {
                        setAsking(null);
                        restore.run(() => canvas.restore(b.name));
                      }}
                    >
                      {t("canvas.restore_yes")}
                    </button>
                    <button type="button" onClick={() => setAsking(null)}>
                      {t("canvas.restore_no")}
                    </button>
                  </div>
                ) : (
                  <button type="button" aria-label={`${t("canvas.restore")}: ${time}`} onClick={() => setAsking(b.name)}>
                    {t("canvas.restore")}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
