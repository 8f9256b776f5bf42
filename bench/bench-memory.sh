#!/usr/bin/env bash
# Peak memory of folidex-cli merge against the number of large sources it
# merges: copies of one manual (pgfmanual.pdf of texlive-pictures-doc by
# default), merged 2, 5, 10 and 20 at a time, beside mutool doing the same.
#
#   bench/bench-memory.sh [--cli PATH] [--doc PDF] [--copies "2 5 10 20"] [--runs N] [--keep]
#
# Each copy is a file of its own, so that the merge lets each one go once
# its pages are in, as it does with different files. A row gives the best
# time of N runs (default 3), the highest peak resident set of those runs
# and that peak against the peak of the first row; the last line sets the
# largest merge against the target of twice the first row's peak.
#
# Without --cli it builds the release preset and uses its folidex-cli.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
doc=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
copies="2 5 10 20"
runs=3
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli="$2"; shift 2 ;;
        --doc) doc="$2"; shift 2 ;;
        --copies) copies="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--cli PATH] [--doc PDF] [--copies \"2 5 10 20\"] [--runs N] [--keep]" >&2; exit 2 ;;
    esac
done

need_packages texlive-pictures-doc mupdf-tools time
if [ -z "$cli" ]; then
    (cd "$here" && cmake --preset release >/dev/null && cmake --build --preset release --target folidex-cli PdfSharp >/dev/null)
    cli="$here/build/release/bin/folidex-cli"
fi
[ -f "$doc" ] || { echo "missing input $doc" >&2; exit 1; }

work="$(mktemp -d)"
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
most=0
for n in $copies; do [ "$n" -gt "$most" ] && most=$n; done
for ((i = 1; i <= most; i++)); do cp "$doc" "$work/copy$i.pdf"; done

# Runs "$@" N times into $work/out.pdf (a new file each time); prints the
# best time and the highest peak in kB, "- -" when a run failed.
measure() {
    local best="" peak=0 t kb r
    for ((r = 0; r < runs; r++)); do
        rm -f "$work/out.pdf"
        if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"; then
            echo "failed: $* ($(head -c 300 "$work/err.txt"))" >&2
            echo "- -"
            return
        fi
        read -r t kb <"$work/time.txt"
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; fi
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    echo "$best $peak"
}

echo "folidex-cli: $cli ($(git -C "$here" describe --always --dirty 2>/dev/null || echo "no git"))"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "input: $doc ($(stat -c %s "$doc") bytes); best time and highest peak of $runs runs"
echo
printf '%-8s %10s %10s %12s %10s %10s\n' copies seconds "peak MB" "x first" mutool "mutool MB"
first=""
last=""
for n in $copies; do
    files=()
    for ((i = 1; i <= n; i++)); do files+=("$work/copy$i.pdf"); done
    read -r t kb <<<"$(measure "$cli" merge "${files[@]}" -o "$work/out.pdf")"
    read -r mt mkb <<<"$(measure mutool merge -o "$work/out.pdf" "${files[@]}")"
    [ -n "$first" ] || first=$kb
    last=$kb
    ratio=$(awk -v a="$kb" -v b="$first" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else print "n/a" }')
    printf '%-8s %10s %10s %12s %10s %10s\n' "$n" "$t" "$([ "$kb" = "-" ] && echo - || echo $((kb / 1024)))" "$ratio" \
        "$mt" "$([ "$mkb" = "-" ] && echo - || echo $((mkb / 1024)))"
done
echo
ratio=$(awk -v a="$last" -v b="$first" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else print "n/a" }')
verdict=$(awk -v r="$ratio" 'BEGIN { if (r == "n/a") print "-"; else print (r + 0 <= 2.0 ? "PASS" : "MISS") }')
echo "peak of $most copies / peak of the first row: $ratio (target <= 2.00) $verdict"
