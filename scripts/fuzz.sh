#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target (tests/fuzz/fuzz_*.cpp)
# for SECONDS_PER_TARGET seconds each (default 20), starting from its seed
# corpus. Fails when any target finds a crash, a leak, a timeout or runs out of
# memory; the input that did it is kept under build/fuzz/artifacts/TARGET/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
#
# FOLIDEX_FUZZ_SEED=N makes the runs repeatable (the same inputs in the same
# order, as far as the time allows); by default each run takes a fresh seed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
seed=${FOLIDEX_FUZZ_SEED:-0} # 0: libFuzzer picks one
case $seconds in
    '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2; exit 2 ;;
esac
case $seed in
    '' | *[!0-9]*) echo "FOLIDEX_FUZZ_SEED must be a number" >&2; exit 2 ;;
esac

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8

failed=()
for source in tests/fuzz/fuzz_*.cpp; do
    [ -e "$source" ] || continue
    target=$(basename "$source" .cpp)
    seeds=tests/fuzz/corpus/$target
    work=build/fuzz/corpus/$target
    artifacts=build/fuzz/artifacts/$target
    mkdir -p "$work" "$artifacts" "$seeds"
    echo "== $target: ${seconds} s"
    # New inputs go to the working corpus in the build folder; the committed
    # seeds are only read.
    # intercept_tls_get_addr=0 as for the tests (see tests/CMakeLists.txt).
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
        "build/fuzz/bin/$target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
            "$work" "$seeds" >"build/fuzz/$target.log" 2>&1; then
        grep -E '^(Done [0-9]+ runs|stat::peak_rss_mb)' "build/fuzz/$target.log" || true
    else
        echo "$target FAILED; see build/fuzz/$target.log and $artifacts/" >&2
        tail -n 40 "build/fuzz/$target.log" >&2
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}" >&2
    exit 1
fi
echo "all fuzz targets ran ${seconds} s each without a failure"
