import assert from "node:assert/strict";
import { test } from "node:test";
import { applyEvent, batches, beginsWithTrigger, taskOf, tooSmall, type Dataset, type Picture } from "./loraModel";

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

test("a picture is too small when its shorter side is below the resolution", () => {
  const cases: [number, number, number, boolean][] = [
    [1024, 1024, 1024, false],
    [2048, 1000, 1024, true],
    [600, 512, 512, false],
    [511, 4000, 512, true],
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
