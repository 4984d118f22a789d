import assert from "node:assert/strict";
import { test } from "node:test";
import { controlsPart, DEFAULT_KREA, kreaPart, newUnit, readKrea, unitProblems, type ControlUnit, type StyleRef } from "./generateExtras";

const picture = (name: string) => ({ blob: new Blob([name], { type: "image/png" }), url: `blob:${name}` });
const unit = (key: number, change: Partial<ControlUnit> = {}): ControlUnit => ({ ...newUnit(key, "canny", 0.7), ...change });
const WORDS = { picture: "needs a picture", order: "start after end" };

test("units with a picture are sent in order, each with its picture at control:<its place>", async () => {
  const units = [
    unit(1, { picture: picture("first"), preprocessor: "CannyEdgePreprocessor" }),
    unit(2, { enabled: false }),
    unit(3, { type: "depth", picture: picture("second"), preprocess: false, strength: 0.4, start: 0.1, end: 0.8, enabled: false }),
  ];
  const refs: StyleRef[] = [
    { key: 4, picture: picture("style a"), strength: 0.7 },
    { key: 5, picture: picture("style b"), strength: 1 },
    { key: 6, picture: picture("style c"), strength: 0.5 },
  ];
  const { controls, pictures } = controlsPart(units, refs);
  assert.deepEqual(controls, [
    { enabled: true, type: "canny", preprocess: true, preprocessor: "CannyEdgePreprocessor", strength: 0.7, start: 0, end: 1 },
    { enabled: false, type: "depth", preprocess: false, strength: 0.4, start: 0.1, end: 0.8 },
    { enabled: true, type: "style_ref", preprocess: false, strength: 0.7 },
    { enabled: true, type: "style_ref", preprocess: false, strength: 1 },
  ]);
  const names = await Promise.all([...pictures].map(async ([part, blob]) => [part, await blob.text()]));
  assert.deepEqual(names, [
    ["control:0", "first"],
    ["control:1", "second"],
    ["control:2", "style a"],
    ["control:3", "style b"],
  ]);
  assert.deepEqual(controlsPart([], []), { controls: [], pictures: new Map() });
});

test("an enabled unit needs its picture and a start before its end; a disabled one without a picture is left out", () => {
  const units = [unit(1), unit(2, { enabled: false }), unit(3, { picture: picture("p"), start: 0.9, end: 0.2 }), unit(4, { picture: picture("q") })];
  const refs: StyleRef[] = [{ key: 5, picture: null, strength: 0.7 }];
  assert.deepEqual(unitProblems(units, refs, WORDS), { "control:1": "needs a picture", "control:3": "start after end", "style_ref:5": "needs a picture" });
  assert.deepEqual(unitProblems([unit(2, { enabled: false })], [], WORDS), {});
});

test("Krea 2 controls go whole within −100..100, and what was kept is read back safely", () => {
  assert.deepEqual(kreaPart({ creativity: "high", intensity: 40.6, complexity: -250, movement: Number.NaN, random_mode: true }), {
    creativity: "high",
    intensity: 41,
    complexity: -100,
    movement: 0,
    random_mode: true,
  });
  const cases: [unknown, object][] = [
    [null, DEFAULT_KREA],
    ["high", DEFAULT_KREA],
    [[1, 2], DEFAULT_KREA],
    [{ creativity: "HIGH", intensity: "5", random_mode: "yes" }, DEFAULT_KREA],
    [
      { creativity: "raw", intensity: 5, complexity: -7, movement: 300, random_mode: true },
      { creativity: "raw", intensity: 5, complexity: -7, movement: 100, random_mode: true },
    ],
  ];
  for (const [raw, expected] of cases) assert.deepEqual(readKrea(raw), expected, JSON.stringify(raw));
});
