import assert from "node:assert/strict";
import { test } from "node:test";
import { fnv1a36 } from "./fnv1a";
import { textureDocName } from "./textureDoc";

test("a texture document takes its project's part of the canvas document's name", () => {
  const cases: [string, string, string][] = [
    ["canvas", "Body/a.glb", `uv~${fnv1a36("Body/a.glb")}`],
    ["canvas", "Body/a.glb#2", `uv~${fnv1a36("Body/a.glb#2")}`],
    ["canvas~p1", "Body/a.glb", `uv~p1~${fnv1a36("Body/a.glb")}`],
    ["canvas~p1", "Body/a.glb#2", `uv~p1~${fnv1a36("Body/a.glb#2")}`],
  ];
  for (const [doc, work, name] of cases) assert.equal(textureDocName(doc, work), name);
});

test("the same model twice in a project has two texture documents", () => {
  assert.notEqual(textureDocName("canvas", "Body/a.glb"), textureDocName("canvas", "Body/a.glb#2"));
});

test("every texture document name has the server's form", () => {
  const form = /^uv~([a-z0-9]{1,16}~)?[a-z0-9]{1,16}$/;
  for (const work of ["", "Полное тело/Мужчина.glb", "x".repeat(500), "a#1"]) {
    assert.match(textureDocName("canvas", work), form);
    assert.match(textureDocName("canvas~abc123", work), form);
  }
});
