// The LoRA dataset's pure logic, without the page: the records as the
// description types them, a "lora" event applied to the dataset, the
// check of a picture against its training bucket, and the batches files
// are sent in.
import type { Body, Ok } from "../../api/client";
import type { ServerEventMap } from "../../api/events";

export type Dataset = Ok<"/api/lora", "get">;
export type Picture = Dataset["images"][number];
export type Settings = Dataset["settings"];
export type Task = Dataset["tasks"][number];
export type Family = Ok<"/api/lora/models", "get">["families"][number];
export type SettingsChange = Omit<Body<"/api/lora", "patch">, "captions">;
export type LoraEvent = ServerEventMap["lora"];
export type Layout = "flat" | "kohya";
export type CaptionRequest = Body<"/api/lora/caption", "post">;
export type EditModel = Ok<"/api/lora/edit-models", "get">["models"][number];
export type CleanState = Ok<"/api/lora/clean", "get">;
export type CleanRequest = Body<"/api/lora/clean", "post">;

type Size = Pick<Picture, "width" | "height">;

// Training sorts pictures into aspect buckets: sides in steps of 64 px from
// 256 px to twice the resolution, each bucket as large as fits in the
// resolution's square area, and the square itself.
const STEP = 64;
const MIN_SIDE = 256;
const bucketLists = new Map<number, Size[]>();

/** The aspect buckets of a family trained at `resolution` px. */
export function buckets(resolution: number): Size[] {
  const known = bucketLists.get(resolution);
  if (known) return known;
  const area = resolution * resolution;
  const max = 2 * resolution;
  const side = Math.floor(resolution / STEP) * STEP;
  const list: Size[] = [{ width: side, height: side }];
  for (let width = MIN_SIDE; width <= max; width += STEP) {
    const height = Math.min(max, Math.floor(area / width / STEP) * STEP);
    if (height < MIN_SIDE) continue;
    list.push({ width, height }, { width: height, height: width });
  }
  const unique = [...new Map(list.map((b) => [`${b.width}×${b.height}`, b])).values()].sort((a, b) => a.width - b.width);
  bucketLists.set(resolution, unique);
  return unique;
}

/** The bucket a picture trains in: the one nearest its aspect ratio. */
export function bucketOf(p: Size, resolution: number): Size {
  const ratio = p.width / p.height;
  const error = (b: Size) => Math.abs(b.width / b.height - ratio);
  return buckets(resolution).reduce((best, b) => (error(b) < error(best) ? b : best));
}

/** The picture's bucket when training would have to enlarge the picture
 * to cover it; null when the picture covers it. */
export function enlargedTo(p: Size, resolution: number): Size | null {
  const b = bucketOf(p, resolution);
  return p.width < b.width || p.height < b.height ? b : null;
}

/** True when training would have to enlarge the picture to cover its
 * bucket. */
export const tooSmall = (p: Size, resolution: number): boolean => enlargedTo(p, resolution) !== null;

/** Whether the caption begins with the trigger word, as the export reads
 * it: letter case aside, followed by its end or by a character that is no
 * ASCII letter or digit (any other character counts as a letter). The
 * export puts "<trigger>, " in front of a caption that does not. */
export function beginsWithTrigger(caption: string, trigger: string): boolean {
  const word = trigger.trim().toLowerCase();
  const text = caption.trim().toLowerCase();
  if (word === "" || !text.startsWith(word)) return word === "";
  const next = text.slice(word.length, word.length + 1);
  return next === "" || (next < "\u0080" && !/[a-z0-9]/.test(next));
}

/** The latest task of each kind, as this run of the server knows it. */
export function taskOf(d: Dataset | null, kind: Task["kind"]): Task | null {
  return d?.tasks.find((t) => t.kind === kind) ?? null;
}

/** `d` with the changed pictures' records put in their places, and the
 * pictures it does not hold yet at the end. */
export function withPictures(d: Dataset, changed: readonly Picture[]): Dataset {
  const byId = new Map(changed.map((p) => [p.id, p]));
  const held = new Set(d.images.map((p) => p.id));
  return { ...d, images: [...d.images.map((p) => byId.get(p.id) ?? p), ...changed.filter((p) => !held.has(p.id))] };
}

/** `d` with `task` as its kind's latest. */
export function withTask(d: Dataset, task: Task): Dataset {
  return { ...d, tasks: [...d.tasks.filter((t) => t.kind !== task.kind), task] };
}

/** `d` as the event says it now is. */
export function applyEvent(d: Dataset, e: LoraEvent): Dataset {
  switch (e.kind) {
    case "settings":
      return e.settings ? { ...d, settings: e.settings } : d;
    case "images":
      return withPictures(d, e.images ?? []);
    case "removed": {
      const gone = new Set(e.ids ?? []);
      return { ...d, images: d.images.filter((p) => !gone.has(p.id)) };
    }
    case "caption":
    case "clean":
      return withTask(d, {
        kind: e.kind,
        state: e.state ?? "running",
        done: e.done ?? 0,
        total: e.total ?? 0,
        current: e.current ?? null,
        error: e.error ?? null,
      });
  }
}

// Files go in requests of at most this many bytes each, one after the
// other, so the set keeps the order they were given in.
export const BATCH_BYTES = 256 * 1024 * 1024;

/** `files` cut into runs of at most `limit` bytes (a larger file alone). */
export function batches<T extends { size: number }>(files: readonly T[], limit = BATCH_BYTES): T[][] {
  const out: T[][] = [];
  let run: T[] = [];
  let bytes = 0;
  for (const f of files) {
    if (run.length > 0 && bytes + f.size > limit) {
      out.push(run);
      run = [];
      bytes = 0;
    }
    run.push(f);
    bytes += f.size;
  }
  if (run.length > 0) out.push(run);
  return out;
}
