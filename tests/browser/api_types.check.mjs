// The web UI's committed API types (web/src/api/schema.d.ts, events.d.ts)
// against what web/scripts/generate-api.mjs makes from the built server's
// descriptions: any difference fails, with the diff and the command that
// writes them again. The server runs with its web UI beside it, as the
// build makes it (without the UI its description has one route more).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startServer } from "./server.mjs";

const web = join(process.env.VELMORA_SOURCE_DIR, "web");
const FILES = ["schema.d.ts", "events.d.ts"];

test("the web UI's API types are those the built server describes", async () => {
  assert.ok(existsSync(join(dirname(process.env.VELMORA_STUDIO_EXE), "web", "dist", "index.html")), "the web UI is built beside the server");
  const server = await startServer();
  const fresh = mkdtempSync(join(tmpdir(), "velmora-api-types-"));
  try {
    const gen = spawnSync(process.execPath, [join(web, "scripts", "generate-api.mjs"), server.base, fresh], { encoding: "utf8" });
    assert.equal(gen.status, 0, gen.stderr);
    const differences = FILES.map((name) => {
      const diff = spawnSync("diff", ["-u", `--label=web/src/api/${name} (committed)`, `--label=${name} (from the built server)`,
        join(web, "src", "api", name), join(fresh, name)], { encoding: "utf8" });
      return diff.status === 0 ? "" : diff.stdout || diff.stderr;
    }).join("");
    assert.equal(differences, "", `${differences}
The web UI's API types differ from the built server's descriptions. Write them again:
  VELMORA_DATA_DIR=$(mktemp -d) <build>/src/VelmoraStudio --server --host 127.0.0.1 --port 7777 &
  cd web && npm run gen -- http://127.0.0.1:7777
then commit web/src/api/schema.d.ts and events.d.ts.`);
  } finally {
    rmSync(fresh, { recursive: true, force: true });
    await server.stop();
  }
});
