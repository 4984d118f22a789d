// A TypeScript client of a test, compiled as strictly as the web UI is, in
// a folder of its own that sees the browser tests' packages.
import { spawn } from "node:child_process";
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
// DOM's types: the compiler's exit status and what it wrote. The compile does
// not hold the event loop: a check keeps a kept-alive connection to the
// server across it, and a loop blocked through a long compile misses the
// server closing that connection when idle, then sends its next request on
// the closed connection ("other side closed").
export function compileStrict(dir, file) {
  const args = [join(here, "node_modules", "typescript", "bin", "tsc"), "--strict",
    "--target", "es2022", "--module", "nodenext", "--lib", "es2022,dom", "--skipLibCheck", file];
  return new Promise((resolve, reject) => {
    const tsc = spawn(process.execPath, args, { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    tsc.stdout.setEncoding("utf8").on("data", (text) => { output += text; });
    tsc.stderr.setEncoding("utf8").on("data", (text) => { output += text; });
    tsc.once("error", reject);
    tsc.once("close", (status) => resolve({ status, output }));
  });
}
