import assert from "node:assert/strict";
import { test } from "node:test";
import { Refused } from "../../api/client";
import { buildForm, check, MAX_COUNT, placeRefusal, sentValues, sizesFor } from "./formModel";
import { readSchema, type Param, type Schema } from "./workflowSchema";

function param(key: string, type: Param["type"], value: unknown, limits: { min?: number; max?: number } = {}): Param {
  return { key, label: key, group: "sampling", value, targets: [], type, ...limits };
}

const schema: Schema = readSchema({
  kind: "img2img",
  params: [param("prompt", "text", "a cat"), param("steps", "int", 20, { min: 1, max: 150 }), param("denoise", "float", 0.6, { min: 0, max: 1 })],
  images: [{ key: "image:4", node: "4", label: "Photo", mask: true, latent: [] }],
  loras: { existing: [{ node: "7", name: "style.safetensors", strength: "0.8", has_clip: true, enabled: true, missing: false }], anchor: null },
  toggles: [{ key: "hires", label: "Hires", nodes: [], default: false, via: "group" }],
  passthrough: {},
  outputs: [],
  missing_models: [],
  warnings: [],
  preset: {
    id: "sdxl",
    name: "SDXL",
    family: "sdxl",
    base: 1024,
    focus: false,
    description: "",
    loader: "checkpoint",
    required_te: [],
    required_vae: [],
    supports_edit: false,
  },
});

test("a preset's canvas sizes are its side at the common aspect ratios, by 64", () => {
  assert.deepEqual(sizesFor(1024).slice(0, 3), [
    { width: 1024, height: 1024 },
    { width: 1152, height: 896 },
    { width: 896, height: 1152 },
  ]);
  assert.deepEqual(sizesFor(512)[5], { width: 704, height: 384 });
});

test("the form takes the schema's values, then the kept form, then what is given", () => {
  const fresh = buildForm(schema, false, {}, {});
  assert.deepEqual(fresh.values, { prompt: "a cat", steps: 20, denoise: 0.6 });
  assert.deepEqual(fresh.loras, { "7": { enabled: true, strength: 0.8 } });
  assert.deepEqual(fresh.toggles, { hires: false });
  assert.equal(fresh.count, 1);
  assert.deepEqual(fresh.size, { width: 1024, height: 1024 });

  const kept = {
    values: { steps: 30, prompt: { not: "a value" } },
    count: 40,
    toggles: { hires: true },
    size: { width: 1152, height: 896 },
    extra: [{ name: "x" }, { name: "" }, 3],
  };
  const f = buildForm(schema, false, kept, { prompt: "a dog" });
  assert.deepEqual(f.values, { prompt: "a dog", steps: 30, denoise: 0.6 });
  assert.equal(f.count, 16, "the count stays within its limit");
  assert.deepEqual(f.toggles, { hires: true });
  assert.deepEqual(f.size, { width: 1152, height: 896 });
  assert.deepEqual(f.extra, [{ name: "x", strength: 1 }]);
});

test("a blank canvas repaints all unless the given values say otherwise", () => {
  assert.equal(buildForm(schema, true, {}, {}).values.denoise, 1);
  assert.equal(buildForm(schema, true, {}, { denoise: 0.3 }).values.denoise, 0.3);
});

test("numbers outside their limits are refused before asking", () => {
  const f = buildForm(schema, false, {}, {});
  assert.deepEqual(check(schema, f), {});
  const bad = check(schema, { ...f, values: { ...f.values, steps: 0, denoise: "x" } });
  assert.deepEqual(Object.keys(bad).sort(), ["denoise", "steps"]);
});

test("a count outside 1..16 is refused at its field with the limit, not cut", () => {
  const f = buildForm(schema, false, {}, {});
  const cases: [number, string | undefined][] = [
    [1, undefined],
    [MAX_COUNT, undefined],
    [MAX_COUNT + 1, "Не больше 16"],
    [0, "Не меньше 1"],
    [2.5, "Нужно целое число"],
  ];
  for (const [count, refused] of cases) assert.equal(check(schema, { ...f, count }).count, refused, String(count));
});

const seeded: Schema = { ...schema, params: [...schema.params, param("seed", "seed", 0, { min: 0, max: 2 ** 50 })] };

test("the seed is new for every run unless it is kept; a picture used again keeps its own", () => {
  const f = buildForm(seeded, false, {}, {});
  assert.equal(f.seedLocked, false);
  assert.equal(sentValues(seeded, f).seed, -1);
  assert.deepEqual(check(seeded, { ...f, values: { ...f.values, seed: "" } }), {}, "a seed left to chance is not looked at");
  const kept = { ...f, seedLocked: true, values: { ...f.values, seed: 1234 } };
  assert.equal(sentValues(seeded, kept).seed, 1234);
  assert.equal(buildForm(seeded, false, { seedLocked: true, values: { seed: 7 } }, {}).seedLocked, true);
  const again = buildForm(seeded, false, {}, { seed: 42 });
  assert.deepEqual([again.seedLocked, again.values.seed], [true, 42]);
  assert.equal(sentValues(schema, buildForm(schema, false, {}, {})).seed, undefined, "a workflow without a seed sends none");
});

test("a refusal goes to the fields it names, or stands general", () => {
  const fields = new Refused(422, "steps: too many", [
    { loc: ["body", "values", "steps"], msg: "too many" },
    { loc: ["body", "count"], msg: "at most 16" },
  ]);
  assert.deepEqual(placeRefusal(fields, schema), { fields: { steps: "too many", count: "at most 16" }, general: null });
  assert.deepEqual(placeRefusal(new Refused(503, "The engine is offline"), schema), { fields: {}, general: "The engine is offline" });
  const slot = new Refused(422, "“Photo” needs an image from the canvas", [], "image:4");
  assert.deepEqual(placeRefusal(slot, schema), { fields: { "image:4": slot.detail }, general: null });
  // A text naming the slot without the field places nothing.
  assert.deepEqual(placeRefusal(new Refused(422, "“Photo” needs an image from the canvas"), schema).general, "“Photo” needs an image from the canvas");
});
