#!/usr/bin/env bash
# Makes an app folder of one's own: <dir>/VelmoraStudio, a hard link to the
# built executable (default: the build/test one), and the web UI built into
# <dir>/web/dist, where the executable looks for it. Concurrent builds of
# the UI then never clobber each other's page.
#   web/scripts/dev-app.sh <dir> [executable]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <dir> [executable]" >&2; exit 2; }
web=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
exe=${2:-$web/../build/test/src/VelmoraStudio}
ln -f "$exe" "$dir/VelmoraStudio"
cd "$web"
[ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --ignore-scripts --no-audit --no-fund
npx tsc --noEmit
npx vite build --outDir "$dir/web/dist" --emptyOutDir
echo "$dir/VelmoraStudio"
