// The canvas's server, through the typed client: one document's record and
// tiles as the save road uses them, and the tiles' packs as the document
// fetches them. A call throws Refused or Unreachable as the typed client
// does, and Refused too for an answer the page cannot read.
import { answer, api, refusal, Refused } from "../../api/client";
import { ORIGIN } from "../../events/origin";
import type { TileSource } from "../../canvas/engine";
import type { Meta } from "../../canvas/format";
import type { DocRecord, PutAnswer } from "../../canvas/docRecord";
import type { Transport } from "../../canvas/sync";
import { t } from "../../i18n";

// `call`, with an answer whose body is not JSON as a refusal in words.
async function kinded<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (e) {
    if (e instanceof SyntaxError) throw new Refused(0, t("canvas.unreadable"));
    throw e;
  }
}

/** The save road's server for document `doc`. */
export function docTransport(doc: string): Transport {
  return {
    getDoc: () =>
      kinded(async (): Promise<DocRecord | null> => {
        const r = await api.GET("/api/shared/doc/{mode}", { params: { path: { mode: doc } } });
        if (r.response.status === 404) return null;
        const rec = await answer(Promise.resolve(r));
        return { rev: rec.rev, meta: rec.meta, extra: rec.extra };
      }),
    missing: (keys) => kinded(async () => (await answer(api.POST("/api/shared/missing", { body: { keys } }))).missing),
    putTile: (key, gz) =>
      kinded(async () => {
        await answer(
          api.PUT("/api/shared/tile/{key}", {
            params: { path: { key } },
            body: "",
            bodySerializer: () => new Blob([gz.slice()]),
            headers: { "Content-Type": "application/octet-stream" },
          }),
        );
      }),
    putDoc: (meta: Meta, extra: unknown, baseRev: number | null) =>
      kinded(async (): Promise<PutAnswer> => {
        const r = await api.PUT("/api/shared/doc/{mode}", { params: { path: { mode: doc } }, body: { meta, extra, origin: ORIGIN, base_rev: baseRev } });
        if (r.response.status !== 409) return { kind: "ok", rev: (await answer(Promise.resolve(r))).rev };
        const e: unknown = r.error;
        if (typeof e !== "object" || e === null || !("detail" in e)) throw refusal(409, e);
        if (e.detail === "stale_rev" && "rev" in e && typeof e.rev === "number" && "meta" in e)
          return { kind: "stale", record: { rev: e.rev, meta: e.meta, extra: "extra" in e ? e.extra : null } };
        if (e.detail === "missing_tiles" && "missing" in e && Array.isArray(e.missing))
          return { kind: "missing", keys: e.missing.filter((k): k is string => typeof k === "string") };
        throw refusal(409, e);
      }),
  };
}

/** The server's tiles in packs (POST /api/shared/tiles). */
export const tilePacks: TileSource = {
  pack: (keys) => kinded(async () => answer(api.POST("/api/shared/tiles", { body: { keys }, parseAs: "arrayBuffer" }))),
};
