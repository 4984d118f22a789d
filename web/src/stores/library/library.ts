// The library: GET /api/library page by page (newest first, the next page
// from the `created` of the oldest item held), with the search and the
// filters the route offers; one item in full; favourite, delete, uploads
// (files and links) and the ZIP of a selection. Followed live by "item",
// "item_updated" and "item_deleted"; "hello" takes the first page afresh.
import { computed, signal } from "@preact/signals";
import { answer, api, formBody, refusal, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { loader } from "../shared/loadState";
import { copyImage } from "../../shell/copy";
import { download } from "../../shell/download";

export type Item = Ok<"/api/library", "get">["items"][number];
export type FullItem = Ok<"/api/library/{item_id}", "get">;

/** What the grid shows: the search words and the route's filters. */
export interface Filters {
  q: string;
  kind: "" | Item["kind"];
  favorites: boolean;
  /** Only pictures made with (true) or without (false) an inpainting mask. */
  masked: boolean | null;
}

/** An upload of a file that is on its way, or failed with the server's words. */
export interface Upload {
  key: number;
  file: File;
  failed: string | null;
}

// The route's largest page.
const PAGE = 200;

export const NO_FILTERS: Filters = { q: "", kind: "", favorites: false, masked: null };

/** The items loaded so far, newest first. */
export const items = signal<Item[]>([]);
/** The filters the items answer; null until the library is first loaded. */
export const filters = signal<Filters | null>(null);
/** True once the last page has come (a page shorter than the limit). */
export const complete = signal(false);
/** True while a page is on its way. */
export const loading = signal(false);
/** The ids of the selected items. */
export const selected = signal<ReadonlySet<string>>(new Set());
/** The item open in the item view, in full; null when none is open. */
export const opened = signal<FullItem | null>(null);
/** File uploads on their way or failed (to try again or dismiss). */
export const uploads = signal<Upload[]>([]);

/** True when any filter or search narrows the library. */
export const filtered = computed(() => {
  const f = filters.value;
  return f !== null && (f.q.trim() !== "" || f.kind !== "" || f.favorites || f.masked !== null);
});

export const thumbUrl = (id: string) => `/api/library/${encodeURIComponent(id)}/thumb`;
export const imageUrl = (id: string) => `/api/library/${encodeURIComponent(id)}/image`;

// Each load gets a number; an answer to an older one is dropped.
function query(f: Filters, before: number | undefined) {
  return {
    limit: PAGE,
    ...(before === undefined ? {} : { before }),
    ...(f.q.trim() === "" ? {} : { q: f.q.trim() }),
    ...(f.kind === "" ? {} : { kind: f.kind }),
    ...(f.favorites ? { favorites: true } : {}),
    ...(f.masked === null ? {} : { masked: f.masked }),
  };
}

async function fetchPage(f: Filters, before: number | undefined): Promise<Item[]> {
  loading.value = true;
  try {
    return (await answer(api.GET("/api/library", { params: { query: query(f, before) } }))).items;
  } finally {
    loading.value = false;
  }
}

function takePage(got: readonly Item[], replace: boolean): void {
  const held = replace ? [] : items.value;
  const known = new Set(held.map((i) => i.id));
  items.value = [...held, ...got.filter((i) => !known.has(i.id))];
  complete.value = got.length < PAGE;
}

/** The first page's load, for the filters given. */
export const firstLoad = loader(
  (f: Filters) => fetchPage(f, undefined),
  (got) => takePage(got, true),
);
/** The load of each next page. */
export const moreLoad = loader(
  (f: Filters, before: number) => fetchPage(f, before),
  (got) => takePage(got, false),
);

/** Loads the first page for `f` (the search and filters). */
export function load(f: Filters = filters.value ?? NO_FILTERS): Promise<boolean> {
  filters.value = f;
  complete.value = false;
  selected.value = new Set();
  moreLoad.reset();
  return firstLoad.run(f);
}

/** Loads the next page, older than the oldest item held; a no-op while a
 * page is on its way or when the last one has come. */
export function loadMore(): Promise<boolean> {
  const f = filters.value;
  const last = items.value[items.value.length - 1];
  if (!f || loading.value || complete.value || !last) return Promise.resolve(false);
  return moreLoad.run(f, last.created);
}

// Whether an item that came by event belongs to what is shown. The search
// is the server's own; here its words are looked for in lower case, which
// agrees with it but for rare letters (a reload of the page settles those).
function matches(item: Item, f: Filters): boolean {
  if (f.kind !== "" && item.kind !== f.kind) return false;
  if (f.favorites && !item.favorite) return false;
  if (f.masked !== null && (item.params["masked"] === true) !== f.masked) return false;
  const text = `${item.prompt ?? ""} ${item.workflow ?? ""}`.toLowerCase();
  return f.q
    .toLowerCase()
    .split(/\s+/)
    .every((word) => text.includes(word));
}

function take(item: Item): void {
  const f = filters.value;
  if (!f || items.value.some((i) => i.id === item.id) || !matches(item, f)) return;
  const at = items.value.findIndex((i) => i.created < item.created);
  // An item older than every one held belongs to a page not loaded yet.
  if (at < 0 && !complete.value) return;
  const next = [...items.value];
  next.splice(at < 0 ? next.length : at, 0, item);
  items.value = next;
}

function changed(item: Item): void {
  const f = filters.value;
  if (!items.value.some((i) => i.id === item.id)) take(item);
  else if (f && !matches(item, f)) items.value = items.value.filter((i) => i.id !== item.id);
  else items.value = items.value.map((i) => (i.id === item.id ? item : i));
  const open = opened.value;
  if (open?.id === item.id) opened.value = { ...open, ...item };
}

function gone(id: string): void {
  items.value = items.value.filter((i) => i.id !== id);
  if (selected.value.has(id)) {
    const next = new Set(selected.value);
    next.delete(id);
    selected.value = next;
  }
  if (opened.value?.id === id) opened.value = null;
}

/** The load of the item the item view opens. */
export const itemLoad = loader(
  (id: string) => answer(api.GET("/api/library/{item_id}", { params: { path: { item_id: id } } })),
  (item) => {
    opened.value = item;
  },
);

/** Opens the item view on `id` (the item in full); true once it is open. */
export const open = (id: string): Promise<boolean> => itemLoad.run(id);

export function close(): void {
  opened.value = null;
}

export async function setFavorite(id: string, favorite: boolean): Promise<void> {
  changed(await answer(api.PATCH("/api/library/{item_id}", { params: { path: { item_id: id } }, body: { favorite } })));
}

/** Deletes the item and its files. */
export async function remove(id: string): Promise<void> {
  await answer(api.DELETE("/api/library/{item_id}", { params: { path: { item_id: id } } }));
  gone(id);
}

export function setSelected(ids: Iterable<string>): void {
  selected.value = new Set(ids);
}

/** Saves one picture as a file. */
export async function downloadPicture(id: string): Promise<void> {
  await download(`${imageUrl(id)}?download=true`, `velmora_${id}.png`);
}

/** Copies one picture to the clipboard; false when it could not be. */
export async function copyPicture(id: string): Promise<boolean> {
  return copyImage(await answer(api.GET("/api/library/{item_id}/image", { params: { path: { item_id: id } }, parseAs: "blob" })));
}

// The file name the answer's Content-Disposition gives, if any.
function attachmentName(response: Response): string | null {
  return /filename="([^"]+)"/.exec(response.headers.get("Content-Disposition") ?? "")?.[1] ?? null;
}

/** Saves the selected pictures as one ZIP archive. */
export async function downloadZip(ids: readonly string[]): Promise<void> {
  const { data, error, response } = await api.POST("/api/library/download-zip", { body: { ids: [...ids] }, parseAs: "blob" });
  if (error !== undefined || !response.ok) throw refusal(response.status, error);
  await download(data, attachmentName(response) ?? `velmora-gallery-${ids.length}.zip`);
}

let uploadKey = 0;

async function send(upload: Upload): Promise<void> {
  try {
    take(await answer(api.POST("/api/library/upload", { body: { file: upload.file }, bodySerializer: formBody })));
    uploads.value = uploads.value.filter((u) => u.key !== upload.key);
  } catch (e) {
    const failed = e instanceof Error ? e.message : String(e);
    uploads.value = uploads.value.map((u) => (u.key === upload.key ? { ...u, failed } : u));
  }
}

/** Uploads pictures from this device; a failed one stays in `uploads`
 * with the server's words, to try again or dismiss. */
export async function upload(files: readonly File[]): Promise<void> {
  const added = files.map((file) => ({ key: ++uploadKey, file, failed: null }));
  uploads.value = [...uploads.value, ...added];
  await Promise.all(added.map(send));
}

export async function retryUpload(key: number): Promise<void> {
  const again = uploads.value.find((u) => u.key === key);
  if (!again) return;
  uploads.value = uploads.value.map((u) => (u.key === key ? { ...u, failed: null } : u));
  await send({ ...again, failed: null });
}

export function dismissUpload(key: number): void {
  uploads.value = uploads.value.filter((u) => u.key !== key);
}

/** Adds the picture at a web address (the server fetches it). Throws
 * Refused with the server's words, e.g. for an address it may not reach. */
export async function uploadUrl(url: string): Promise<void> {
  take(await answer(api.POST("/api/library/upload-url", { body: { url } })));
}

on("hello", () => {
  if (filters.value) {
    moreLoad.reset();
    void firstLoad.run(filters.value);
  }
});
on("item", (e) => take(e.item));
on("item_updated", (e) => changed(e.item));
on("item_deleted", (e) => gone(e.id));
