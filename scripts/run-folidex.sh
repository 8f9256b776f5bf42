#!/usr/bin/env bash
# Sets up the machine, builds Folidex and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/folidex "$@"
