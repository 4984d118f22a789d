// The multipart uploads through clients that two outside generators make
// from the live /openapi.json: openapi-typescript (with the transform its
// documentation gives for binary parts) under openapi-fetch, and
// @hey-api/openapi-ts with its own fetch client. Each client's use is
// compiled with `tsc --strict` and holds no cast, then run against the
// built server and the stand-in engine: a generate request, fast mode's
// ideas and LoRA pictures by file and by library id; and the LoRA caption
// model's downloads read as typed records.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createClient } from "@hey-api/openapi-ts";
import openapiTS, { astToString } from "openapi-typescript";
import ts from "typescript";
import { makePng } from "./png.mjs";
import { startEngine, startServer, untilEngineOnline } from "./server.mjs";
import { compileStrict, withPackages } from "./strict_client.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// The models fast mode's default preset and the SDXL workflow need.
const SCENARIO = {
  models: {
    checkpoints: ["sd_xl_base_1.0.safetensors", "v1-5-pruned-emaonly.safetensors"],
    loras: ["Hyper-SD15-2steps-lora.safetensors"],
    vae: ["sdxl_vae.safetensors"],
    vae_approx: ["taesd_decoder.safetensors", "taesd_encoder.safetensors"],
  },
};

// openapi-typescript's documented transform for file uploads.
const blobs = (schema) => (schema.format === "binary" ? ts.factory.createTypeReferenceNode("Blob") : undefined);

const generators = {
  "openapi-typescript": async (description, dir) => {
    writeFileSync(join(dir, "api.d.ts"), astToString(await openapiTS(description, { transform: blobs })));
    return "fetch_uploads.ts";
  },
  "@hey-api/openapi-ts": async (description, dir) => {
    await createClient({
      input: description,
      output: { path: join(dir, "hey"), importFileExtension: ".js" },
      plugins: ["@hey-api/client-fetch", "@hey-api/sdk", "@hey-api/typescript"],
      logs: { level: "silent" },
    });
    return "hey_uploads.ts";
  },
};

// A cast in TypeScript: `x as T` (but `as const`), `<T>x`, a non-null `x!`;
// looked for in the code, its comments left out.
const CAST = /\bas\s+(?!const\b)[A-Za-z{[(]|<[A-Z]\w*>\s*[\w(]|[\w)\]]!(?=[.;,)\s])/;
const code = (file) => readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "").replace(/\/\/.*$/gm, "");

for (const [name, generate] of Object.entries(generators)) {
  test(`a client made by ${name} uploads every multipart body, compiled strictly and without a cast`, async () => {
    const home = mkdtempSync(join(tmpdir(), "velmora-upload-clients-"));
    const scenario = join(home, "scenario.json");
    writeFileSync(scenario, JSON.stringify(SCENARIO));
    const engine = await startEngine({ scenario });
    const server = await startServer({ engineUrl: engine.url });
    try {
      await untilEngineOnline(server);
      const description = await (await fetch(server.base + "/openapi.json")).json();
      const dir = join(home, "client");
      withPackages(home);
      mkdirSync(dir);
      const use = await generate(description, dir);
      copyFileSync(join(here, "upload_clients", use), join(dir, use));
      assert.doesNotMatch(code(join(dir, use)), CAST);
      const tsc = await compileStrict(dir, use);
      assert.equal(tsc.status, 0, tsc.output);

      const { upload } = await import(pathToFileURL(join(dir, use.replace(/\.ts$/, ".js"))));
      const picture = new Blob([makePng({ width: 64, height: 48 })], { type: "image/png" });
      const done = await upload(server.base, picture);
      assert.equal(done.ideas, 2, "the ideas' payload was read");
      assert.equal(done.sources.length, 2);
      assert.equal(done.sources[0], "upload");
      assert.match(done.sources[1], /^library:[0-9a-f]{12}$/);
      assert.ok(Array.isArray(done.queued));
    } finally {
      await server.stop();
      await engine.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
}
