// A client typed from the live /openapi.json (openapi-typescript), compiled
// with `tsc --strict` and run through openapi-fetch against the built server
// and the stand-in engine: one picture end to end. The same client compiled
// against a description with one wrong type must not compile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import openapiTS, { astToString, transformSchemaObject } from "openapi-typescript";
import ts from "typescript";
import { startEngine, startServer } from "./server.mjs";
import { compileStrict, withPackages } from "./strict_client.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// The multipart forms are typed whole by the transform the web UI's own
// generator uses: file parts are Blobs, pattern-named parts keyed by their
// pattern, so the JSON "payload" stands typed beside them.
const { formTypes } = await import(pathToFileURL(join(process.env.VELMORA_SOURCE_DIR, "web", "scripts", "form-types.mjs")).href);

async function typesOf(description) {
  return astToString(await openapiTS(description, { transform: formTypes(ts, transformSchemaObject) }));
}

// The client beside the given types in a folder of its own, compiled; the
// compiler's output when it refuses.
async function compiled(description) {
  const dir = mkdtempSync(join(tmpdir(), "velmora-typed-client-"));
  withPackages(dir);
  writeFileSync(join(dir, "api.d.ts"), await typesOf(description));
  copyFileSync(join(here, "typed_client", "make_picture.ts"), join(dir, "make_picture.ts"));
  const { status, output } = await compileStrict(dir, "make_picture.ts");
  return { dir, ok: status === 0, output };
}

// A 64×48 grey PNG.
async function canvas() {
  const { deflateSync, crc32 } = await import("node:zlib");
  const chunk = (kind, data) => {
    const head = Buffer.alloc(4); head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(kind), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(64, 0); header.writeUInt32BE(48, 4); header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.concat(Array.from({ length: 48 }, () => Buffer.concat([Buffer.from([0]), Buffer.alloc(64 * 3, 0x80)])));
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
  return new Blob([png], { type: "image/png" });
}

test("a client typed from the description makes one picture end to end", async () => {
  const engine = await startEngine();
  const server = await startServer({ engineUrl: engine.url });
  const dirs = [];
  try {
    const description = await (await fetch(server.base + "/openapi.json")).json();
    const good = await compiled(description);
    dirs.push(good.dir);
    assert.ok(good.ok, good.output);

    const { makePicture } = await import(pathToFileURL(join(good.dir, "make_picture.js")));
    const item = await makePicture(server.base, await canvas(), "a red fox");
    assert.equal(item.kind, "generation");
    assert.equal(item.prompt, "a red fox");
    assert.equal(item.workflow_id, "builtin:sdxl");
    assert.match(item.id, /^[0-9a-f]{12}$/);

    // A job's results typed as numbers: the library item's path parameter
    // no longer takes them.
    const wrong = structuredClone(description);
    const job = wrong.paths["/api/jobs"].get.responses["200"].content["application/json"].schema.properties.jobs.items;
    job.properties.results.items = { type: "integer" };
    const refused = await compiled(wrong);
    dirs.push(refused.dir);
    assert.ok(!refused.ok, "a wrong answer type must not compile");
    assert.match(refused.output, /make_picture\.ts.*error TS2322/s);
  } finally {
    server.stop();
    engine.stop();
    for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  }
});
