// The shared state (/api/shared/state) the canvas keeps with the other
// devices: the recent colours and the brushes. Its record is taken when a
// canvas opens and from "shared-state" while one is open; a change here is
// written 800 ms after the last one, with every member the canvas does not
// know written back unchanged.
import { answer, api } from "../../api/client";
import { on } from "../../events/connection";
import { ORIGIN } from "../../events/origin";
import type { Notices } from "./notices";
import { readShared, writeShared } from "./sharedStateModel";
import type { Tools } from "./tools";

const SAVE_AFTER_MS = 800;

export function createSharedState(tools: Tools, notices: Notices) {
  let record: Record<string, unknown> = {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  const take = (state: Record<string, unknown>) => {
    record = state;
    tools.take(readShared(state));
  };
  return {
    /** Takes the server's record (a refusal is said beside the drawing). */
    load: (): void => {
      const work = answer(api.GET("/api/shared/state")).then((r) => {
        if (r.state && typeof r.state === "object") take(r.state);
      });
      notices.background("state", "canvas.state_load_failed", work);
    },
    /** Writes the tools' settings soon. */
    saveSoon: (): void => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        record = writeShared(record, tools.shared());
        notices.background("state", "canvas.state_save_failed", answer(api.PUT("/api/shared/state", { body: { state: record, origin: ORIGIN } })));
      }, SAVE_AFTER_MS);
    },
    /** Follows the other devices' changes; the answer stops it. */
    follow: (): (() => void) => {
      return on("shared-state", (e) => {
        if (e.origin !== ORIGIN) take(e.state);
      });
    },
  };
}

export type SharedState = ReturnType<typeof createSharedState>;
