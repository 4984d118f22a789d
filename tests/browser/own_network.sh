#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback,
# when this user may make one (root, as in CI). Other suites add and remove
# network links while they run; Chromium sees each change and fails the
# loads in progress with ERR_NETWORK_CHANGED. In a namespace of its own it
# sees none of them. Elsewhere the command runs as it is.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
