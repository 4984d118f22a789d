// The engine's state in the launcher's words, with what to do when it is
// offline, not installed or sends no previews: the status strip says it, and
// the generate screen says it again where the form waits for the engine.
import { t, type TextKey } from "../../i18n";
import type { Engine } from "../../stores/shared/status";

type Tone = "ok" | "busy" | "bad";
export interface EngineView {
  label: string;
  tone: Tone;
  detail?: string;
  hint?: TextKey;
  action?: "status.start" | "status.restart";
  progress?: number | null;
}

const INSTALLING = new Set(["downloading", "extracting", "configuring"]);

/** The engine as the status strip says it, with what to do about it. */
export function engineView(e: Engine): EngineView {
  const m = e.managed;
  const detail = m.detail || undefined;
  if (m.state === "restarting") return { label: t("status.restarting"), tone: "busy", detail };
  if (e.online) {
    const label = e.queue > 0 ? t("status.queue", { n: e.queue }) : t("status.ready");
    // An engine started without a preview method sends none, whatever a prompt asks.
    return e.previews === false ? { label, tone: "ok", hint: "status.no_previews" } : { label, tone: "ok" };
  }
  if (!m.managed) return { label: t("status.offline"), tone: "bad", hint: "status.offline_hint" };
  if (m.state === "error") return { label: t("status.error"), tone: "bad", detail, action: "status.restart" };
  if (!m.installed && (m.state === "idle" || m.state === "stopped")) {
    return { label: t("status.not_installed"), tone: "bad", hint: "status.not_installed_hint", action: "status.start" };
  }
  if (m.state === "stopped") return { label: t("status.stopped"), tone: "bad", detail, action: "status.start" };
  const label = INSTALLING.has(m.state) ? t("status.installing") : t("status.starting");
  return { label, tone: "busy", detail, progress: m.progress };
}
