#!/usr/bin/env bash
# Sets up the machine, builds Folidex with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test through ctest, then runs every
# fuzz target briefly: about 90 seconds in all, shared among the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

targets=(tests/fuzz/fuzz_*.cpp)
per_target=$(( 90 / ${#targets[@]} ))
[ "$per_target" -ge 10 ] || per_target=10
scripts/fuzz.sh "$per_target"
