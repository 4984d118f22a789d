#!/usr/bin/env bash
# Installs the pinned packages when the lock file is newer than the install,
# then runs the given test files (by default all page tests but the web UI's
# webui_*, which have their own entry) with the server executable given as
# the first argument. `run.sh --install` only installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
[ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --ignore-scripts >&2
[ "${1:-}" != "--install" ] || exit 0
exe="$1"
shift
shopt -s extglob
[ $# -gt 0 ] || set -- "$here"/!(webui_*).test.mjs
VELMORA_STUDIO_EXE="$exe" exec node --test --test-concurrency=1 "$@"
