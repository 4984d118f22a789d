import assert from "node:assert/strict";
import { test } from "node:test";
import { refusal } from "./client";
import { serverWords } from "./refusalWords";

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

test("a refusal the page knows by its code is said in the page's words, with the server's behind them", () => {
  const known = refusal(422, { detail: "Подпись картинки ab длиннее 2000 символов", code: "caption_too_long", params: { id: "ab", limit: "2000" } });
  assert.equal(known.message, "Подпись картинки ab длиннее 2000 символов");
  assert.equal(known.detail, "Подпись картинки ab длиннее 2000 символов");
  const worded = refusal(502, {
    detail: "GET /object_info -> HTTP 500",
    code: "engine_error",
    params: { engine_error_message: "GET /object_info -> HTTP 500" },
  });
  assert.equal(worded.message, "Движок генерации вернул ошибку");
  assert.equal(serverWords(worded.message), "GET /object_info -> HTTP 500");
  // An unknown code, or words that need data the answer lacks, leave the server's text.
  assert.equal(refusal(409, { detail: "Something new", code: "no_such_code", params: {} }).message, "Something new");
  assert.equal(refusal(404, { detail: "Картинки x нет в датасете", code: "image_not_in_set", params: {} }).message, "Картинки x нет в датасете");
  // A field error of a kind the page knows is in its words.
  const fields = refusal(422, { detail: [{ loc: ["body", "name"], msg: "Field required", type: "missing" }], code: "request_invalid", params: {} });
  assert.equal(fields.at("name"), "Обязательное поле");
  assert.equal(fields.message, "Запрос не прошёл проверку");
});
