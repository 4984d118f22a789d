// The status strip on every screen: the engine's state in the launcher's
// words (with what to do when it is offline or not installed), the
// queue, the jobs, a download in progress, and the tablet while it is
// connected with the projects it has open. A managed engine can be
// started or restarted from here.
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { downloading } from "../../stores/models/catalog";
import { active } from "../../stores/generate/jobs";
import { tablet } from "../../stores/shared/presence";
import { projects, projectsLoad } from "../../stores/canvas/projects";
import { engine, restartEngine } from "../../stores/shared/status";
import { engineView } from "./engineView";
import "./status.css";

// The tablet and its projects by name (by id until the list is known).
function Tablet() {
  const { online, projects: open } = tablet.value;
  const known = projects.value;
  useEffect(() => {
    if (open.length > 0 && projectsLoad.state.peek().state === "idle") void projectsLoad.run();
  }, [open.length > 0 && !known]);
  if (!online) return null;
  const names = open.map((id) => known?.find((p) => p.id === id)?.name ?? id);
  return (
    <span class="status-item" role="status">
      {names.length > 0 ? t("status.tablet_projects", { list: names.join(", ") }) : t("status.tablet")}
    </span>
  );
}

export function StatusStrip() {
  const restart = useAction();
  const e = engine.value;
  const v = e ? engineView(e) : null;
  const jobs = active.value.length;
  const dl = downloading.value;
  return (
    <section class="status-strip" aria-label={t("status.label")}>
      <p class="status-engine" data-tone={v?.tone ?? "busy"} role="status">
        <span class="status-dot" aria-hidden="true" />
        <span class="status-name">{t("status.engine")}:</span> <strong>{v ? v.label : t("common.loading")}</strong>
        {v?.detail && <span class="status-detail">{v.detail}</span>}
        {typeof v?.progress === "number" && <progress max={1} value={v.progress} aria-label={v.detail ?? v.label} />}
      </p>
      {v?.hint && <p class="status-hint">{t(v.hint)}</p>}
      {v?.action && (
        <button type="button" disabled={restart.busy} onClick={() => restart.run(restartEngine)}>
          {t(v.action)}
        </button>
      )}
      <Refusal detail={restart.failed} />
      <span class="status-spacer" />
      {jobs > 0 && <span class="status-item">{t("status.jobs", { n: jobs })}</span>}
      <Tablet />
      {dl && <span class="status-item">{t("status.download", { percent: dl.total > 0 ? Math.floor((dl.done / dl.total) * 100) : 0 })}</span>}
    </section>
  );
}
