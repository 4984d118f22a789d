// The library: GET /api/library, followed live by "item", "item_updated"
// and "item_deleted". To complete with the library screen: filters,
// paging, delete, upload, ZIP download.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";
import type { paths } from "../api/schema";
import { on } from "../events/connection";

export type Item = Ok<"/api/library", "get">["items"][number];
export type Query = NonNullable<paths["/api/library"]["get"]["parameters"]["query"]>;

/** The items shown, newest first. */
export const items = signal<Item[]>([]);
/** The query the items answer; null until the library is first loaded. */
export const query = signal<Query | null>(null);

export async function load(q: Query = {}): Promise<void> {
  query.value = q;
  items.value = (await answer(api.GET("/api/library", { params: { query: q } }))).items;
}

on("hello", () => {
  if (query.value) void load(query.value).catch(() => undefined);
});
on("item", (e) => {
  if (query.value && !items.value.some((i) => i.id === e.item.id)) items.value = [e.item, ...items.value];
});
on("item_updated", (e) => {
  items.value = items.value.map((i) => (i.id === e.item.id ? e.item : i));
});
on("item_deleted", (e) => {
  items.value = items.value.filter((i) => i.id !== e.id);
});
