import assert from "node:assert/strict";
import { test } from "node:test";
import { refusal } from "./client";

test("an error body becomes a refusal with its words and the fields it names", () => {
  const cases: { body: unknown; detail: string; at: Record<string, string | undefined> }[] = [
    { body: { detail: "Job not found" }, detail: "Job not found", at: { count: undefined } },
    {
      body: { detail: "“Photo” needs an image from the canvas", field: "image:4" },
      detail: "“Photo” needs an image from the canvas",
      at: { "image:4": "“Photo” needs an image from the canvas", Photo: undefined },
    },
    {
      body: {
        detail: [
          { loc: ["body", "values", "steps"], msg: "too many", type: "x" },
          { loc: ["body", "count"], msg: "at most 16" },
        ],
      },
      detail: "too many; at most 16",
      at: { steps: "too many", count: "at most 16", values: undefined },
    },
    { body: "Bad gateway", detail: "Bad gateway", at: {} },
    { body: null, detail: "Сервер отклонил запрос (HTTP 502)", at: {} },
  ];
  for (const c of cases) {
    const r = refusal(502, c.body);
    assert.equal(r.detail, c.detail);
    for (const [name, msg] of Object.entries(c.at)) assert.equal(r.at(name), msg, name);
  }
});
