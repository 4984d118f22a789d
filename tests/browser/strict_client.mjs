// A TypeScript client of a test, compiled as strictly as the web UI is, in
// a folder of its own that sees the browser tests' packages.
import { spawnSync } from "node:child_process";
import { symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// Lets the folder `dir` (and those in it) import the browser tests'
// packages, its .js files read as ES modules.
export function withPackages(dir) {
  symlinkSync(join(here, "node_modules"), join(dir, "node_modules"));
  writeFileSync(join(dir, "package.json"), JSON.stringify({ type: "module" }));
}

// `file` of the folder `dir` compiled by tsc --strict for Node.js with the
// DOM's types: the compiler's exit status and what it wrote.
export function compileStrict(dir, file) {
  const tsc = spawnSync(process.execPath, [join(here, "node_modules", "typescript", "bin", "tsc"), "--strict",
    "--target", "es2022", "--module", "nodenext", "--lib", "es2022,dom", "--skipLibCheck", file],
  { cwd: dir, encoding: "utf8" });
  return { status: tsc.status, output: tsc.stdout + tsc.stderr };
}
