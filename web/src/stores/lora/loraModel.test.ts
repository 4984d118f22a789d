import assert from "node:assert/strict";
import { test } from "node:test";
import { applyEvent, batches, beginsWithTrigger, bucketOf, buckets, taskOf, tooSmall, type Dataset, type Picture } from "./loraModel";

const picture = (id: string, caption = "", width = 1024, height = 1024): Picture => ({
  id,
  file: `${id}.png`,
  width,
  height,
  caption,
  source: "upload",
  added: 1,
  cleaned: false,
  original: null,
});

const dataset = (images: Picture[]): Dataset => ({
  settings: { name: "", trigger: "vlmr", class_word: "cat", family: "sdxl", caption_style: "sentences", caption_template: "", export_file: "vlmr cat.zip" },
  images,
  limits: { images: 2000, image_bytes: 50 << 20, caption_chars: 2000 },
  tasks: [],
  damaged: null,
});

test("a caption begins with the trigger word as the export reads it", () => {
  const cases: [string, string, boolean][] = [
    ["ohwx, a cat", "ohwx", true],
    ["  OHWX a cat", "ohwx", true],
    ["ohwx", "ohwx", true],
    ["ohwxy cat", "ohwx", false],
    ["ohwx2", "ohwx", false],
    ["ohwxя", "ohwx", false],
    ["a cat, ohwx", "ohwx", false],
    ["", "ohwx", false],
    ["a cat", "", true],
  ];
  for (const [caption, trigger, begins] of cases) assert.equal(beginsWithTrigger(caption, trigger), begins, `${caption} / ${trigger}`);
});

test("the buckets are those training sorts pictures into, around the resolution's square area", () => {
  const sdxl = buckets(1024).map((b) => `${b.width}×${b.height}`);
  for (const standard of ["1024×1024", "1152×896", "896×1152", "1216×832", "832×1216", "1344×768", "768×1344"]) assert.ok(sdxl.includes(standard), standard);
  assert.ok(buckets(1024).every((b) => b.width * b.height <= 1024 * 1024 && b.width % 64 === 0 && b.height % 64 === 0 && Math.max(b.width, b.height) <= 2048));
  assert.ok(buckets(512).some((b) => b.width === 512 && b.height === 512));
  assert.deepEqual(bucketOf({ width: 2304, height: 1792 }, 1024), { width: 1152, height: 896 });
});

test("a picture is too small when training would have to enlarge it to cover its bucket", () => {
  const cases: [number, number, number, boolean][] = [
    [1024, 1024, 1024, false],
    [1152, 896, 1024, false],
    [896, 1152, 1024, false],
    [1216, 832, 1024, false],
    [1100, 880, 1024, true],
    [1000, 1000, 1024, true],
    [2048, 1000, 1024, false],
    [600, 512, 512, false],
    [500, 500, 512, true],
    [511, 4000, 512, false],
  ];
  for (const [w, h, res, small] of cases) assert.equal(tooSmall({ width: w, height: h }, res), small, `${w}×${h} at ${res}`);
});

test("an images event puts the changed pictures in place and new ones at the end", () => {
  const d = dataset([picture("a"), picture("b"), picture("c")]);
  const next = applyEvent(d, { type: "lora", kind: "images", images: [picture("c", "vlmr, a cat"), picture("new", "x")] });
  assert.deepEqual(
    next.images.map((p) => [p.id, p.caption]),
    [
      ["a", ""],
      ["b", ""],
      ["c", "vlmr, a cat"],
      ["new", "x"],
    ],
  );
  assert.equal(d.images[2]?.caption, "", "the old record is left as it was");
});

test("a removed event takes the pictures out, a settings event changes only the settings", () => {
  const d = dataset([picture("a"), picture("b"), picture("c")]);
  assert.deepEqual(
    applyEvent(d, { type: "lora", kind: "removed", ids: ["a", "c", "unknown"] }).images.map((p) => p.id),
    ["b"],
  );
  const settings = { ...d.settings, trigger: "zq" };
  const next = applyEvent(d, { type: "lora", kind: "settings", settings });
  assert.deepEqual(next, { ...d, settings });
});

test("a task event replaces that kind's task and leaves the other", () => {
  let d = dataset([]);
  d = applyEvent(d, { type: "lora", kind: "clean", state: "done", done: 2, total: 2, current: null, error: null });
  d = applyEvent(d, { type: "lora", kind: "caption", state: "running", done: 0, total: 3, current: "a", error: null });
  d = applyEvent(d, { type: "lora", kind: "caption", state: "cancelled", done: 1, total: 3, current: null, error: null });
  assert.deepEqual(taskOf(d, "caption"), { kind: "caption", state: "cancelled", done: 1, total: 3, current: null, error: null });
  assert.equal(taskOf(d, "clean")?.state, "done");
  assert.equal(d.tasks.length, 2);
});

test("files go in batches of at most the limit, in order, a larger one alone", () => {
  const f = (size: number) => ({ size });
  const sizes = (runs: { size: number }[][]) => runs.map((r) => r.map((x) => x.size));
  assert.deepEqual(sizes(batches([f(4), f(4), f(4), f(9), f(1)], 8)), [[4, 4], [4], [9], [1]]);
  assert.deepEqual(batches([], 8), []);
});
