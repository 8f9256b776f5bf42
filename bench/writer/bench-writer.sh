#!/usr/bin/env bash
# Times the engine's PDF writer (through bench/writer/writer-bench.cpp)
# against qpdf and mutool on large real PDFs, on all cores and on one core
# (taskset -c 0), and prints time, peak memory and output size of each.
. "$(dirname "$0")/../lib.sh"
#
#   bench/writer/bench-writer.sh [--runs N] [--keep] [--profile]
#
# Jobs: a rewrite of the pgf manual, and a merge of the pgf manual, the
# LilyPond notation manual and the pgfplots manual. The writer's merge builds
# an output document of new pages whose values lead into the sources through
# placeholders, as the jobs will. Rows:
#   writer          writer-bench: sources read and serialised on threads of
#                   their own, each written once ready, emptied while walked
#   writer serial   the same on one thread, one source after another
#   qpdf in-process copyForeignObject and QPDFWriter in the same program
#   qpdf            qpdf --empty --pages ... --object-streams=generate
#   mutool          mutool merge (drops outlines, links and forms)
#   folidex-cli     folidex-cli merge (pages copied by qpdf, written by the writer)
# Each number is the best of N runs (default 3); peak memory is the largest
# resident set of the best run. --profile also records where the writer's
# merge spends its time (callgrind, one run on one thread) and prints the
# functions that cost most.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs=3
keep=0
profile=0
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --profile) profile=1; shift ;;
        *) echo "usage: $0 [--runs N] [--keep] [--profile]" >&2; exit 2 ;;
    esac
done

need_packages texlive-pictures-doc lilypond-doc-pdf mupdf-tools qpdf time util-linux
[ "$profile" -eq 0 ] || need_packages valgrind

(cd "$here" && cmake --preset release -DFOLIDEX_BUILD_BENCH=ON >/dev/null \
    && cmake --build --preset release --target writer-bench folidex-cli PdfSharp >/dev/null)
wb="$here/build/release/bin/writer-bench"
cli="$here/build/release/bin/folidex-cli"

pgf=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
notation=/usr/share/doc/lilypond/html/Documentation/notation.pdf
plots=/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf
for f in "$pgf" "$notation" "$plots"; do [ -f "$f" ] || { echo "missing input $f" >&2; exit 1; }; done
three=("$pgf" "$notation" "$plots")

work="$(mktemp -d)"
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# best "seconds kb bytes" of "$@" writing out.pdf, over $runs runs.
measure() {
    local best="" bestkb=0 t kb
    for ((r = 0; r < runs; r++)); do
        rm -f out.pdf
        /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>err.txt || { echo "failed: $*" >&2; cat err.txt >&2; exit 1; }
        read -r t kb < time.txt
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; bestkb="$kb"; fi
    done
    echo "$best $bestkb $(stat -c %s out.pdf)"
}

printf '%-34s %8s %8s %10s\n' job seconds MB size
row() { # name, "t kb bytes"
    local t kb bytes
    read -r t kb bytes <<<"$2"
    printf '%-34s %7ss %8d %10d\n' "$1" "$t" $((kb / 1024)) "$bytes"
}
check() { # the writer's output must pass qpdf --check and keep every page
    qpdf --check out.pdf >check.txt 2>&1 || { echo "qpdf --check failed on $1" >&2; tail -5 check.txt >&2; exit 1; }
    [ "$(qpdf --show-npages out.pdf)" = "$2" ] || { echo "$1: wrong page count" >&2; exit 1; }
}

pages=$(qpdf --show-npages "$pgf")
total=$((pages + $(qpdf --show-npages "$notation") + $(qpdf --show-npages "$plots")))

for cores in all one; do
    pin=()
    [ "$cores" = one ] && pin=(taskset -c 0)
    echo "-- $cores core(s)"
    row "rewrite pgfmanual: writer" "$(measure "${pin[@]}" "$wb" rewrite "$pgf" out.pdf)"; check rewrite "$pages"
    row "rewrite pgfmanual: qpdf in-process" "$(measure "${pin[@]}" "$wb" rewrite-qpdf "$pgf" out.pdf)"
    row "rewrite pgfmanual: qpdf" "$(measure "${pin[@]}" qpdf --warning-exit-0 --object-streams=generate "$pgf" out.pdf)"
    row "rewrite pgfmanual: mutool" "$(measure "${pin[@]}" mutool merge -o out.pdf "$pgf")"
    row "merge 3 ($total p): writer" "$(measure "${pin[@]}" "$wb" --release merge out.pdf "${three[@]}")"; check merge "$total"
    row "merge 3: writer serial" "$(measure "${pin[@]}" "$wb" --release --serial merge out.pdf "${three[@]}")"; check merge "$total"
    row "merge 3: qpdf in-process" "$(measure "${pin[@]}" "$wb" merge-qpdf out.pdf "${three[@]}")"
    row "merge 3: qpdf" "$(measure "${pin[@]}" qpdf --warning-exit-0 --object-streams=generate --empty --pages "${three[@]}" -- out.pdf)"
    row "merge 3: mutool" "$(measure "${pin[@]}" mutool merge -o out.pdf "${three[@]}")"
    row "merge 3: folidex-cli" "$(measure "${pin[@]}" "$cli" merge "${three[@]}" -o out.pdf --overwrite)"
done

echo "-- the writer's serialiser against qpdf's (pgfmanual, every object resolved first)"
"$wb" serialise "$pgf" 2>&1 | sed 's/^/   /'

if [ "$profile" -eq 1 ]; then
    echo "-- where the writer's merge spends its time (callgrind, one thread, instructions)"
    valgrind --tool=callgrind --callgrind-out-file=merge.cg "$wb" --serial --threads 1 merge out.pdf "${three[@]}" >/dev/null 2>&1
    callgrind_annotate --inclusive=yes merge.cg 2>/dev/null | grep -E 'PROGRAM TOTALS|Walker::|PdfWriter::|QPDF::processMemoryFile|QPDF::getAllPages|MergeGlue|getTypeCode|libdeflate|Deflater|runTask|~QPDF\(\)' \
        | head -30 | cut -c1-140
fi
