#!/usr/bin/env bash
# Installs the pinned clients when the lock file is newer than the install,
# then runs the client tests against the server executable given as the
# first argument.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
[ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --ignore-scripts >&2
VELMORA_STUDIO_EXE="$1" exec node --test --test-concurrency=1 "$here"/*.test.mjs
