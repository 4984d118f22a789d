// The test servers' start against a port another program took after it was
// chosen: the start fails with the server's own words, and never hands the
// test whatever else answers there.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { freePort, startServer } from "./server.mjs";

test("a server whose port another program took fails to start, saying why", async () => {
  const port = await freePort();
  // Answers like a started server would, so only the process tells them apart.
  const other = createServer((_, res) => res.end("{}"));
  await new Promise((resolve) => other.listen(port, "127.0.0.1", resolve));
  try {
    await assert.rejects(startServer({ port }), (e) => {
      assert.match(e.message, /the server ended while starting/);
      assert.match(e.message, new RegExp(`bind on address \\(127\\.0\\.0\\.1, ${port}\\)`));
      return true;
    });
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
});
