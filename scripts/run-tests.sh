#!/usr/bin/env bash
# Sets up the machine, builds Folidex with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test through ctest, then runs every
# fuzz target briefly: about 90 seconds in all, shared among the targets.
# Then the Windows build: its package checked under wine
# (scripts/package-windows.sh --check) and its tests run under wine
# (scripts/test-windows.sh). FOLIDEX_WINDOWS=no leaves the Windows part out.
# In CI it is left out, with a notice, when no ready Windows sysroot is at
# hand: building one from Debian's sources takes longer than a CI run may.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

targets=(tests/fuzz/fuzz_*.cpp)
per_target=$(( 90 / ${#targets[@]} ))
[ "$per_target" -ge 10 ] || per_target=10
# In CI with a fixed seed, so that a run can be repeated as it went; a crash
# found exploring elsewhere is mended and its input kept in the corpus.
if [ -n "${CI:-}" ]; then
    FOLIDEX_FUZZ_SEED=${FOLIDEX_FUZZ_SEED:-1} scripts/fuzz.sh "$per_target"
else
    scripts/fuzz.sh "$per_target"
fi

[ "${FOLIDEX_WINDOWS:-yes}" = no ] && exit 0
if [ -n "${CI:-}" ] && ! scripts/windows-sysroot.sh --ready; then
    echo "Windows part left out: no ready sysroot in ../shared/win64 (scripts/windows-sysroot.sh builds one)"
    exit 0
fi
start=$(date +%s)
scripts/package-windows.sh --check
scripts/test-windows.sh
echo "Windows part: $(($(date +%s) - start)) s"
