// The open document's backups on the server: the list (newest first), a
// backup made now (once everything painted so far is saved) and a restore,
// whose "shared-doc" event brings the restored document.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../../api/client";
import { loader } from "../shared/loadState";
import { reportFault } from "../shared/fault";

export type Backup = Ok<"/api/shared/backups/{doc}", "get">["backups"][number];

/** `doc()` names the open document (null: none); `saved()` resolves once
 * the server holds everything painted so far. */
export function createBackups(doc: () => string | null, saved: () => Promise<void>) {
  const backups = signal<Backup[] | null>(null);
  const fetchList = async (): Promise<Backup[]> => {
    const d = doc();
    if (d === null) return [];
    return (await answer(api.GET("/api/shared/backups/{doc}", { params: { path: { doc: d } } }))).backups;
  };
  /** The list: `backupList.run()`. */
  const backupList = loader(fetchList, (list) => {
    backups.value = list;
  });
  return {
    backups,
    backupList,
    backupNow: async (): Promise<void> => {
      const d = doc();
      if (d === null) return;
      await saved();
      await answer(api.POST("/api/shared/backups/{doc}/now", { params: { path: { doc: d } } }));
      await backupList.run();
    },
    /** Restores backup `name`; the "shared-doc" event that follows brings it. */
    restore: async (name: string): Promise<void> => {
      const d = doc();
      if (d === null) return;
      await answer(api.POST("/api/shared/backups/{doc}/{name}/restore", { params: { path: { doc: d, name } }, body: { origin: "restore" } }));
      await backupList.run();
    },
    /** The document changed on the server: a list on show is taken afresh. */
    changed: (): void => {
      if (backups.value !== null) backupList.run().catch(reportFault);
    },
    /** The canvas closed: no list is shown. */
    reset: (): void => {
      backups.value = null;
    },
  };
}
