// The live /asyncapi.json of the built server through the pinned AsyncAPI
// parser: a valid 3.0 document with no error (nor warning) among its
// diagnostics, whose channel is the event socket with the messages the
// server sends and the one a page sends.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Parser } from "@asyncapi/parser";
import { startServer } from "./server.mjs";

const SEVERITY = ["error", "warning", "info", "hint"];

test("the event channel's description is valid AsyncAPI 3.0", async () => {
  const server = await startServer();
  try {
    const text = await (await fetch(server.base + "/asyncapi.json")).text();
    const { document, diagnostics } = await new Parser().parse(text);
    const problems = diagnostics
      .filter((d) => d.severity <= 1)
      .map((d) => `${SEVERITY[d.severity]} ${d.code} at ${d.path.join(".")}: ${d.message}`);
    assert.deepEqual(problems, []);
    assert.ok(document);
    assert.equal(document.version(), "3.0.0");

    const channels = document.channels().all();
    assert.deepEqual(channels.map((c) => c.address()), ["/api/ws"]);
    const names = (action) => document.operations().all()
      .filter((op) => op.action() === action)
      .flatMap((op) => op.messages().all().map((m) => m.name()));
    assert.ok(names("send").length >= 19, names("send").join(", "));
    for (const type of ["hello", "job", "comfy", "preview", "item", "ipad-sync", "velmora:freeze"]) {
      assert.ok(names("send").includes(type), type);
    }
    assert.deepEqual(names("receive"), ["client-project"]);
    for (const message of document.messages().all()) {
      assert.equal(message.payload().properties().type.const(), message.name());
    }
  } finally {
    server.stop();
  }
});
