// The canvas's server, through the typed client: one document's record and
// tiles as the save road uses them, and the tiles' packs as the document
// fetches them.
import { answer, api } from "../../api/client";
import { ORIGIN } from "../../events/origin";
import type { TileSource } from "../../canvas/engine";
import type { Meta } from "../../canvas/format";
import type { DocRecord, PutAnswer, Transport } from "../../canvas/sync";

/** The save road's server for document `doc`. */
export function docTransport(doc: string): Transport {
  return {
    async getDoc(): Promise<DocRecord | null> {
      const r = await api.GET("/api/shared/doc/{mode}", { params: { path: { mode: doc } } });
      if (r.response.status === 404) return null;
      const rec = await answer(Promise.resolve(r));
      return { rev: rec.rev, meta: rec.meta, extra: rec.extra };
    },
    async missing(keys) {
      return (await answer(api.POST("/api/shared/missing", { body: { keys } }))).missing;
    },
    async putTile(key, gz) {
      await answer(
        api.PUT("/api/shared/tile/{key}", {
          params: { path: { key } },
          body: "",
          bodySerializer: () => new Blob([gz.slice()]),
          headers: { "Content-Type": "application/octet-stream" },
        }),
      );
    },
    async putDoc(meta: Meta, extra: unknown, baseRev: number | null): Promise<PutAnswer> {
      const r = await api.PUT("/api/shared/doc/{mode}", { params: { path: { mode: doc } }, body: { meta, extra, origin: ORIGIN, base_rev: baseRev } });
      if (r.response.status === 409 && r.error && typeof r.error === "object" && "detail" in r.error) {
        const e: unknown = r.error;
        if (typeof e === "object" && e !== null && "detail" in e) {
          if (e.detail === "stale_rev" && "rev" in e && "meta" in e)
            return { kind: "stale", record: { rev: typeof e.rev === "number" ? e.rev : 0, meta: e.meta, extra: "extra" in e ? e.extra : null } };
          if (e.detail === "missing_tiles" && "missing" in e && Array.isArray(e.missing))
            return { kind: "missing", keys: e.missing.filter((k): k is string => typeof k === "string") };
        }
      }
      return { kind: "ok", rev: (await answer(Promise.resolve(r))).rev };
    },
  };
}

/** The server's tiles in packs (POST /api/shared/tiles). */
export const tilePacks: TileSource = {
  async pack(keys) {
    const r = await api.POST("/api/shared/tiles", { body: { keys }, parseAs: "arrayBuffer" });
    return answer(Promise.resolve(r));
  },
};
