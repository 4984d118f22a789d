import assert from "node:assert/strict";
import { test } from "node:test";
import { readFrame } from "./assistFrames";
import { eventData } from "./sse";

// A body that arrives in the given chunks.
function body(chunks: string[]): ReadableStream<Uint8Array> {
  const bytes = chunks.map((c) => new TextEncoder().encode(c));
  return new ReadableStream({
    start(controller) {
      for (const b of bytes) controller.enqueue(b);
      controller.close();
    },
  });
}

async function all(chunks: string[]): Promise<string[]> {
  const out: string[] = [];
  for await (const data of eventData(body(chunks))) out.push(data);
  return out;
}

test("events are read whole however the body is cut", async () => {
  const stream = 'data: {"text": "a red"}\n\ndata: {"text": "a red fox"}\n\ndata: {"done": true, "text": "a red fox", "model": "m"}\n\n';
  const expected = ['{"text": "a red"}', '{"text": "a red fox"}', '{"done": true, "text": "a red fox", "model": "m"}'];
  assert.deepEqual(await all([stream]), expected);
  // Cut at every place, and byte by byte.
  for (let i = 1; i < stream.length; i++) assert.deepEqual(await all([stream.slice(0, i), stream.slice(i)]), expected, `cut at ${i}`);
  assert.deepEqual(await all(Array.from({ length: stream.length }, (_, i) => stream.charAt(i))), expected);
});

test("a character cut between chunks is decoded whole", async () => {
  const bytes = new TextEncoder().encode('data: {"text": "лиса"}\n\n');
  const cut = 15; // inside the two bytes of "л"
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      c.enqueue(bytes.slice(0, cut));
      c.enqueue(bytes.slice(cut));
      c.close();
    },
  });
  const out: string[] = [];
  for await (const d of eventData(stream)) out.push(d);
  assert.deepEqual(out, ['{"text": "лиса"}']);
});

test("the format's other forms: CRLF and CR lines, several data lines, comments, other fields", async () => {
  const cases: [string, string[], string[]][] = [
    ["CRLF", ["data: a\r\n\r\ndata: b\r\n\r\n"], ["a", "b"]],
    ["CR", ["data: a\r\rdata: b\r\r"], ["a", "b"]],
    ["CRLF cut between CR and LF", ["data: a\r", "\n\r", "\n"], ["a"]],
    ["two data lines", ["data: one\ndata: two\n\n"], ["one\ntwo"]],
    ["no blank after the colon", ["data:x\n\n"], ["x"]],
    ["comment and other fields", [": keep-alive\nevent: message\nid: 3\ndata: y\nretry: 10\n\n"], ["y"]],
    ["blank lines without data", ["\n\n\ndata: z\n\n"], ["z"]],
    ["an event cut off by the end", ["data: whole\n\ndata: cut"], ["whole"]],
  ];
  for (const [name, chunks, expected] of cases) assert.deepEqual(await all(chunks), expected, name);
});

test("frames: partial, final, error (an empty error is still a failure), and what is none", () => {
  assert.deepEqual(readFrame('{"text": "a fox"}'), { kind: "partial", text: "a fox" });
  assert.deepEqual(readFrame('{"done": true, "text": "A fox.", "model": "qwen3vl_4b_fp8_scaled.safetensors"}'), {
    kind: "final",
    text: "A fox.",
    model: "qwen3vl_4b_fp8_scaled.safetensors",
  });
  assert.deepEqual(readFrame('{"error": "ComfyUI disconnected"}'), { kind: "error", message: "ComfyUI disconnected", refusal: null });
  assert.deepEqual(readFrame('{"error": ""}'), { kind: "error", message: "", refusal: null });
  assert.deepEqual(readFrame('{"error": "Модель не вернула текст", "code": "no_text_answer", "params": {}}'), {
    kind: "error",
    message: "Модель не вернула текст",
    refusal: { code: "no_text_answer", params: {} },
  });
  for (const none of ["", "not json", "[]", "null", '{"done": false}', '{"text": 3}']) assert.equal(readFrame(none), null, none);
});
