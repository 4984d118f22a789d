// The open project's thumbnail: after a save, at most every 5 s, the
// visible layers at most 512 px on their long side go to the project as a
// PNG. A refusal is said beside the drawing and tried again after the next
// save.
import { answer, api } from "../../api/client";
import type { Notices } from "./notices";

const SIDE = 512;
const EVERY_MS = 5000;

export interface Thumbnailer {
  /** A thumbnail of the drawing as it is then, once the wait is over. */
  soon: () => void;
  stop: () => void;
}

export function createThumbnailer(project: string, flatten: (maxSide: number) => HTMLCanvasElement | null, notices: Notices): Thumbnailer {
  let last = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    soon: () => {
      if (timer !== null) return;
      const wait = Math.max(0, last + EVERY_MS - Date.now());
      timer = setTimeout(() => {
        timer = null;
        last = Date.now();
        flatten(SIDE)?.toBlob((png) => {
          if (!png) return;
          notices.background(
            "thumb",
            "canvas.thumb_failed",
            answer(
              api.PUT("/api/projects/{pid}/thumb", {
                params: { path: { pid: project } },
                body: "",
                bodySerializer: () => png,
                headers: { "Content-Type": "image/png" },
              }),
            ),
          );
        }, "image/png");
      }, wait);
    },
    stop: () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
