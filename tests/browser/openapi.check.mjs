// The live /openapi.json of the built server against the OpenAPI 3.1
// specification's own schema, every schema in it compiled as JSON Schema
// 2020-12 (the dialect OpenAPI 3.1 uses), and operation ids unique, as a
// generated client needs them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import { startServer } from "./server.mjs";

test("the API description is valid OpenAPI 3.1", async () => {
  const server = await startServer();
  try {
    const description = await (await fetch(server.base + "/openapi.json")).json();
    assert.equal(description.openapi, "3.1.0");

    const validator = new Validator();
    const res = await validator.validate(structuredClone(description));
    assert.ok(res.valid, JSON.stringify(res.errors, null, 1));
    assert.equal(validator.version, "3.1");

    const ajv = new Ajv2020({ strict: false, validateFormats: false });
    ajv.addSchema({ $id: "description", components: description.components });
    const resolve = (schema) => JSON.parse(JSON.stringify(schema).replaceAll('"#/components/', '"description#/components/'));
    const ids = new Set();
    let operations = 0;
    for (const [path, item] of Object.entries(description.paths)) {
      for (const [method, op] of Object.entries(item)) {
        const where = `${method.toUpperCase()} ${path}`;
        operations++;
        assert.ok(!ids.has(op.operationId), `${where}: operationId ${op.operationId} repeats`);
        ids.add(op.operationId);
        const schemas = [
          ...(op.parameters ?? []).map((p) => p.schema),
          ...Object.values(op.requestBody?.content ?? {}).map((m) => m.schema),
          ...Object.values(op.responses).flatMap((r) => Object.values(r.content ?? {}).map((m) => m.schema)),
        ];
        for (const schema of schemas) {
          assert.doesNotThrow(() => ajv.compile(resolve(schema)), `${where}: ${JSON.stringify(schema)}`);
        }
        for (const name of (path.match(/\{[^}]+\}/g) ?? []).map((p) => p.slice(1, -1))) {
          assert.ok(op.parameters?.some((p) => p.in === "path" && p.name === name), `${where}: path parameter ${name}`);
        }
      }
    }
    assert.ok(operations > 100, `only ${operations} operations`);
  } finally {
    server.stop();
  }
});
