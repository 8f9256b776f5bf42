#!/usr/bin/env bash
# The Pages window against poppler's pdftoppm and pdfarranger on large
# manuals: time to the first screen of thumbnails, how long a screen waits
# for its pictures while scrolling through the whole document, and peak
# memory.
#
#   bench/bench-viewer.sh [--runs N] [PDF...]
#
# Default documents: the pgf manual (1,321 pages) and LilyPond's notation
# reference. The window runs offscreen at 1100x720 with 120-pixel
# thumbnails (15 on the first screen); a row gives the best of N runs
# (default 3) and the highest peak.
#   folidex      viewer-bench (bench/viewer): first full screen, then every
#                screen scrolled to, waiting until each is drawn
#   pdftoppm     the first screen's 15 pages, and every page, at 120 pixels
#                wide (one thread, as pdftoppm draws)
#   pdfarranger  opened under Xvfb; it draws every page's thumbnail when it
#                opens a file, so its row is the time until it falls idle
#                (no CPU used for a second) and its peak then
set -euo pipefail
. "$(dirname "$0")/lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
docs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) docs+=("$1"); shift ;;
    esac
done
[ ${#docs[@]} -gt 0 ] || docs=(/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
                               /usr/share/doc/lilypond/html/Documentation/notation.pdf)

need_packages texlive-pictures-doc lilypond-doc-pdf poppler-utils pdfarranger xvfb xauth time
build="$here/build/bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLIDEX_BUILD_BENCH=ON -DFOLIDEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target viewer-bench >/dev/null
bench="$build/bench/viewer/viewer-bench"
[ -x "$bench" ] || bench="$build/bin/viewer-bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Best wall time and highest peak (kB) of N runs of "$@".
timed() {
    local best="" peak=0 i t m
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
        read -r t m <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$best $peak"
}

# Seconds until pid has used no CPU for a second, and its peak (kB).
until_idle() {
    local pid=$1 start last now ticks quiet=0
    start=$(date +%s.%N)
    last=-1
    while kill -0 "$pid" 2>/dev/null; do
        ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo "$last")
        if [ "$ticks" = "$last" ]; then
            quiet=$((quiet + 1))
            [ $quiet -ge 10 ] && break
        else
            quiet=0
            now=$(date +%s.%N)
        fi
        last=$ticks
        sleep 0.1
    done
    echo "$(awk "BEGIN{printf \"%.2f\", $now - $start}") $(awk '/VmHWM/{print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)"
}

printf '%-16s %-12s %10s %10s %10s %10s %9s\n' document tool "first s" "all s" "scroll med" "worst ms" "peak MB"
for doc in "${docs[@]}"; do
    [ -f "$doc" ] || { echo "missing $doc" >&2; continue; }
    name=$(basename "$doc" .pdf)
    best="" line=""
    for ((i = 0; i < runs; i++)); do
        out=$(QT_QPA_PLATFORM=offscreen /usr/bin/time -f "peak %M" "$bench" "$doc" 2>&1 | grep -E '^(pages|peak)' | tr '\n' ' ')
        first=$(awk '{for(i=1;i<=NF;i++) if($i=="first_screen_ms") print $(i+1)}' <<<"$out")
        if [ -z "$best" ] || [ "$first" -lt "$best" ]; then best=$first; line=$out; fi
    done
    read -r med worst peak < <(awk '{for(i=1;i<=NF;i++){if($i=="median_ms")m=$(i+1); if($i=="worst_ms")w=$(i+1); if($i=="peak")p=$(i+1)}; print m, w, p}' <<<"$line")
    printf '%-16s %-12s %10.2f %10s %10s %10s %9d\n' "$name" folidex "$(awk "BEGIN{print $best/1000}")" - "$med ms" "$worst" $((peak / 1024))

    read -r t1 m1 < <(timed pdftoppm -scale-to-x 120 -scale-to-y -1 -f 1 -l 15 -png "$doc" "$work/p")
    read -r t2 m2 < <(timed pdftoppm -scale-to-x 120 -scale-to-y -1 -png "$doc" "$work/a")
    rm -f "$work"/p*.png "$work"/a*.png
    printf '%-16s %-12s %10.2f %10.2f %10s %10s %9d\n' "$name" pdftoppm "$t1" "$t2" - - $((m2 / 1024))

    if command -v pdfarranger >/dev/null; then
        xvfb-run -a -s "-screen 0 1280x800x24" pdfarranger "$doc" >/dev/null 2>&1 &
        runner=$!
        sleep 1
        pid=$(pgrep -n -f "pdfarranger $doc" || true)
        if [ -n "$pid" ]; then
            read -r idle hwm < <(until_idle "$pid")
            printf '%-16s %-12s %10s %10.2f %10s %10s %9d\n' "$name" pdfarranger - "$idle" - - $((hwm / 1024))
            kill "$pid" 2>/dev/null || true
        fi
        wait "$runner" 2>/dev/null || true
    fi
done
