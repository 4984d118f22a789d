import assert from "node:assert/strict";
import { test } from "node:test";
import { resultName } from "./resultName";

test("a result is named from its prompt's first words and its seed", () => {
  const cases: [string, string | null, number | null, string][] = [
    ["four words at most", "a red lighthouse on the cliff at dusk", 1234, "a red lighthouse on · 1234"],
    ["the first line only", "harbour\nnegative: blur", 7, "harbour · 7"],
    ["white space folded", "  misty   morning ", 0, "misty morning · 0"],
    ["long words cut at the characters' limit", "supercalifragilistic expialidocious", 5, "supercalifragilistic · 5"],
    ["one endless word shortened", "a".repeat(40), 5, `${"a".repeat(28)}… · 5`],
    ["an empty prompt", "", 99, "Result · 99"],
    ["no prompt and no seed", null, null, "Result"],
    ["Cyrillic counted by letters", "кот на крыше под луной", 3, "кот на крыше под · 3"],
  ];
  for (const [name, prompt, seed, want] of cases) assert.equal(resultName(prompt, seed, "Result"), want, name);
});
