#!/usr/bin/env bash
# Installs the pinned Playwright when missing, then runs the page tests with
# the server executable given as the first argument.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --ignore-scripts >&2
VELMORA_STUDIO_EXE="$1" exec node --test --test-concurrency=1 "$here"/*.test.mjs
