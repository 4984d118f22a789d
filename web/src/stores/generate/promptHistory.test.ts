import assert from "node:assert/strict";
import { test } from "node:test";
import { matching, parseKept, remember } from "./promptHistory";

test("a sent prompt goes on top, once, and the list keeps its newest 50", () => {
  assert.deepEqual(remember([], "a fox"), ["a fox"]);
  assert.deepEqual(remember(["a cat", "a fox"], "a fox"), ["a fox", "a cat"]);
  assert.deepEqual(remember(["a cat"], "  a dog \n"), ["a dog", "a cat"]);
  assert.deepEqual(remember(["a cat"], "   "), ["a cat"]);
  let list: string[] = [];
  for (let i = 0; i < 60; i++) list = remember(list, `prompt ${i}`);
  assert.equal(list.length, 50);
  assert.equal(list[0], "prompt 59");
  assert.equal(list.at(-1), "prompt 10");
});

test("search finds the prompts holding every word, in any case and order", () => {
  const list = ["A red Fox in the snow", "лиса в снегу", "a blue bird"];
  const cases: [string, string[]][] = [
    ["", list],
    ["  ", list],
    ["fox", ["A red Fox in the snow"]],
    ["snow RED", ["A red Fox in the snow"]],
    ["ЛИСА", ["лиса в снегу"]],
    ["a", ["A red Fox in the snow", "a blue bird"]],
    ["fox bird", []],
  ];
  for (const [query, expected] of cases) assert.deepEqual(matching(list, query), expected, query);
});

test("what storage holds is read as texts only", () => {
  const cases: [string | null, string[]][] = [
    [null, []],
    ["", []],
    ["not json", []],
    ['{"a": 1}', []],
    ['["a fox", 3, null, "", "a cat"]', ["a fox", "a cat"]],
  ];
  for (const [raw, expected] of cases) assert.deepEqual(parseKept(raw), expected, String(raw));
  assert.equal(parseKept(JSON.stringify(Array.from({ length: 80 }, (_, i) => `p${i}`))).length, 50);
});
