// Runs the page's unit tests, every src/**/*.test.ts, in node's own test
// runner with tsx loading the TypeScript (no browser). Files named as
// arguments run alone.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("..", import.meta.url));

function* tests(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* tests(path);
    else if (entry.name.endsWith(".test.ts")) yield relative(web, path);
  }
}

const files = process.argv.length > 2 ? process.argv.slice(2) : [...tests(join(web, "src"))].sort();
const run = spawnSync(process.execPath, ["--import", "tsx", "--test", ...files], { cwd: web, stdio: "inherit" });
process.exit(run.status ?? 1);
