// The open document's events: another device's save ("shared-doc") is
// taken, and a shown backup list follows it; on every greeting the project
// is taken afresh (another tab may have renamed it) and the save road
// looks for what changed while the connection was down and sends what
// waits; a freeze sends what waits.
import { on } from "../../events/connection";
import { ORIGIN } from "../../events/origin";
import { onFreeze } from "../../shell/freeze";
import type { Sync } from "../../canvas/sync";
import type { Notices } from "./notices";

export interface DocFollower {
  /** The document's save road: told of another device's save, and to
   * send what waits. */
  sync: Pick<Sync, "remoteSaved" | "flush">;
  /** False once the open project is gone from the projects' list. */
  present(): boolean;
  /** The document changed on the server. */
  changed(): void;
  /** Takes the project's record afresh. */
  refreshProject(): Promise<unknown>;
  notices: Notices;
}

/** Follows document `doc`'s events; the answer stops. */
export function followDoc(doc: string, f: DocFollower): () => void {
  const stops = [
    on("shared-doc", (e) => {
      if (!f.present() || e.mode !== doc) return;
      if (e.origin !== ORIGIN) f.sync.remoteSaved(e.rev);
      f.changed();
    }),
    on("hello", () => {
      if (!f.present()) return;
      f.notices.background("project", "canvas.project_failed", f.refreshProject());
      f.sync.remoteSaved(-1);
      f.sync.flush();
    }),
    onFreeze(() => f.sync.flush()),
  ];
  return () => {
    for (const stop of stops) stop();
  };
}
