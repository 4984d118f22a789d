import assert from "node:assert/strict";
import { test } from "node:test";
import { asText } from "./params";

test("a parameter's value is text in the page's words", () => {
  assert.equal(asText({ "image:canvas": true, other: false }), "Холст: да\nother: нет");
  assert.equal(asText([{ name: "style", strength: 0.8 }]), "Имя: style\nСила: 0,8");
  assert.equal(asText(null), "—");
  assert.equal(asText(12345678), "12345678");
});
