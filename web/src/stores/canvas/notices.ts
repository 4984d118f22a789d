// What went wrong beside the drawing, by its source: a thumbnail or the
// shared state the server refused, unsaved work that only the page's memory
// keeps, the project's record that could not be taken afresh, a change of
// the drawing that failed, unsaved work the browser's store could not read
// back, or the opened drawing's tiles that never came. The next success of
// the same source clears its line.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import { Refused, Unreachable } from "../../api/client";
import { t, type TextKey } from "../../i18n";
import { reportFault } from "../shared/fault";

export type NoticeSource = "thumb" | "state" | "outbox" | "project" | "work" | "aside" | "tiles";

export interface Notices {
  /** The lines of what went wrong in the background, in the page's words. */
  readonly lines: ReadonlySignal<string[]>;
  /** Sets the line of `source`, or clears it (null). */
  set(source: NoticeSource, text: string | null): void;
  /** Runs `work` in the background: its refusal becomes the line of
   * `source` (`key` with the refusal's words as {detail}), its success
   * clears it. */
  background(source: NoticeSource, key: TextKey, work: Promise<unknown>): void;
  /** `e`, the failure of work in the background: a refusal or an
   * unreachable server becomes the line of `source`; a fault of the page
   * goes to the page's report. */
  failed(source: NoticeSource, key: TextKey, e: unknown): void;
  clear(): void;
}

export function createNotices(): Notices {
  const by = signal<Readonly<Partial<Record<NoticeSource, string>>>>({});
  const set = (source: NoticeSource, text: string | null) => {
    const { [source]: _old, ...rest } = by.peek();
    by.value = text === null ? rest : { ...rest, [source]: text };
  };
  const fail = (source: NoticeSource, key: TextKey, e: unknown) => {
    if (!(e instanceof Refused || e instanceof Unreachable)) {
      reportFault(e);
      return;
    }
    set(source, t(key, { detail: e.message }));
  };
  return {
    lines: computed(() => Object.values(by.value)),
    set,
    background: (source, key, work) => {
      work
        .then(
          () => set(source, null),
          (e: unknown) => fail(source, key, e),
        )
        .catch(reportFault);
    },
    failed: fail,
    clear: () => {
      by.value = {};
    },
  };
}
