#!/usr/bin/env bash
# Times folidex-cli split and merge against qpdf, mutool, pdftk and pypdf on
# the same real PDFs in one run, and prints the ratios beside their targets.
#
#   bench/bench-jobs.sh [--cli PATH] [--runs N] [--peer-runs N] [--keep]
#
# Inputs are manuals from Debian's documentation packages: pgfmanual.pdf and
# pgfplots.pdf (texlive-pictures-doc), notation.pdf (lilypond-doc-pdf), and 50
# of the smaller PDFs of texlive-pictures-doc and texlive-base (over 100 kB,
# up to 2 MB). The script installs them
# and the peers (qpdf, mupdf-tools, pdftk-java, python3-pypdf, GNU time,
# util-linux for taskset, imagemagick for a watermark picture) when missing.
#
# Every job is timed for each tool that does it in one run: qpdf always,
# mutool for merges (it has no split), pdftk for merges and single pages
# (burst), pypdf for all. A time is the best of N runs (default 3; the slow
# peers pdftk and pypdf default to 1 run); peak memory is the largest resident
# set of that best run. "One core" rows run folidex-cli and qpdf under
# taskset -c 0. Output sizes are compared with what qpdf writes with
. "$(dirname "$0")/lib.sh"
# --object-streams=generate, since folidex-cli writes object streams and qpdf
# by default does not.
#
# Without --cli it builds the release preset and uses its folidex-cli.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
runs=3
peerRuns=1
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --peer-runs) peerRuns="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--cli PATH] [--runs N] [--peer-runs N] [--keep]" >&2; exit 2 ;;
    esac
done

need_packages texlive-pictures-doc lilypond-doc-pdf mupdf-tools qpdf pdftk-java python3-pypdf time util-linux imagemagick
pdftk=$(command -v pdftk || command -v pdftk.pdftk-java)
python=/usr/bin/python3 # Debian's, which sees python3-pypdf

if [ -z "$cli" ]; then
    (cd "$here" && cmake --preset release >/dev/null && cmake --build --preset release --target folidex-cli PdfSharp >/dev/null)
    cli="$here/build/release/bin/folidex-cli"
fi

docs=/usr/share/doc/texlive-doc
pgf="$docs/generic/pgf/pgfmanual.pdf"                          # 1321 pages
notation=/usr/share/doc/lilypond/html/Documentation/notation.pdf # 930 pages
plots="$docs/latex/pgfplots/pgfplots.pdf"                      # 573 pages
for f in "$pgf" "$notation" "$plots"; do [ -f "$f" ] || { echo "missing input $f" >&2; exit 1; }; done

work="$(mktemp -d)"
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# 50 varied files, in a fixed order: the PDFs over 100 kB and up to 2 MB that
# texlive-pictures-doc and texlive-base (which it depends on) put under $docs.
# Only those packages' files: other documentation packages put theirs in the
# same folder (check-jobs-real.sh installs two), which would change the set.
mapfile -t fifty < <(dpkg -L texlive-pictures-doc texlive-base | grep "^$docs/.*\.pdf\$" | LC_ALL=C sort -u \
    | while read -r f; do s=$(stat -c %s "$f"); [ "$s" -gt 102400 ] && [ "$s" -le 2097152 ] && echo "$f"; done \
    | awk 'NR % 5 == 1' | head -50)
[ ${#fifty[@]} -eq 50 ] || { echo "found only ${#fifty[@]} small inputs" >&2; exit 1; }
large=("$pgf" "$notation" "$plots")
pages() { local n=0 f; for f in "$@"; do n=$((n + $(qpdf --show-npages "$f"))); done; echo "$n"; }
# The pgf manual once and twice over, both written by qpdf, for the split's
# doubled input. The second half comes from a copy of the file: given the
# same file twice, qpdf lets both halves share their resource dictionaries,
# and a split (qpdf's as well as folidex's) then prunes every page's
# resources, a different and slower job than splitting the manual.
cp "$pgf" pgf-copy.pdf
qpdf --warning-exit-0 --empty --pages "$pgf" -- pgf1.pdf 2>/dev/null
qpdf --warning-exit-0 --empty --pages "$pgf" pgf-copy.pdf -- pgf2.pdf 2>/dev/null

cat > pypdf-job.py <<'EOF'
import sys
from pypdf import PdfReader, PdfWriter
if sys.argv[1] == "merge":
    writer = PdfWriter()
    for name in sys.argv[3:]:
        writer.append(name)
    writer.write(sys.argv[2])
else:  # split EVERY SOURCE FOLDER
    every, reader = int(sys.argv[2]), PdfReader(sys.argv[3])
    for first in range(0, len(reader.pages), every):
        writer = PdfWriter()
        for page in reader.pages[first:first + every]:
            writer.add_page(page)
        writer.write("%s/p_%04d.pdf" % (sys.argv[4], first // every + 1))
EOF

# Runs "$@" N times ($1) in an empty folder out/ and records the best time
# and its peak memory as "seconds kilobytes"; "- -" when it failed.
measure() {
    local n="$1" best="" bestkb=0 t kb r
    shift
    for ((r = 0; r < n; r++)); do
        rm -rf out && mkdir out
        if ! /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>err.txt; then
            echo "failed: $* ($(head -c 300 err.txt))" >&2
            echo "- -"
            return
        fi
        read -r t kb < time.txt
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; bestkb="$kb"; fi
    done
    echo "$best $bestkb"
}
# As measure, into out/ already holding what the command wrote there before.
measureAgain() {
    local best="" t kb r
    for ((r = 0; r < runs; r++)); do
        /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>err.txt
        read -r t kb < time.txt
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; fi
    done
    echo "$best 0"
}
size() { du -cb "$@" | tail -1 | cut -f1; }

declare -A T M # time and peak kB by "job tool"
record() { # job, tool, "t kb"
    local t kb
    read -r t kb <<<"$3"
    T["$1 $2"]="$t"
    M["$1 $2"]="$kb"
}
declare -A S # folidex and reference output bytes by job

# job name, then the commands as folidex, qpdf, qpdf generate (for the
# size), mutool, pdftk, pypdf; "" for a tool that does not do the job.
jobs=()
runJob() {
    local job="$1" folidex="$2" qpdf="$3" generate="$4" mutool="$5" pdftkJob="$6" pypdfJob="$7"
    jobs+=("$job")
    record "$job" folidex "$(eval measure "$runs" "$folidex")"
    S["$job folidex"]=$(size out/*)
    record "$job" qpdf "$(eval measure "$runs" "$qpdf")"
    eval measure 1 "$generate" >/dev/null
    S["$job qpdf"]=$(size out/*)
    [ -z "$mutool" ] || record "$job" mutool "$(eval measure "$runs" "$mutool")"
    [ -z "$pdftkJob" ] || record "$job" pdftk "$(eval measure "$peerRuns" "$pdftkJob")"
    [ -z "$pypdfJob" ] || record "$job" pypdf "$(eval measure "$peerRuns" "$pypdfJob")"
}
one="taskset -c 0"
q="qpdf --warning-exit-0"

loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)

runJob "merge 3 large" '"$cli" merge "${large[@]}" -o out/m.pdf' \
    '$q --empty --pages "${large[@]}" -- out/m.pdf' '$q --object-streams=generate --empty --pages "${large[@]}" -- out/m.pdf' \
    'mutool merge -o out/m.pdf "${large[@]}"' '"$pdftk" "${large[@]}" cat output out/m.pdf' \
    '"$python" pypdf-job.py merge out/m.pdf "${large[@]}"'
runJob "merge 50 small" '"$cli" merge "${fifty[@]}" -o out/m.pdf' \
    '$q --empty --pages "${fifty[@]}" -- out/m.pdf' '$q --object-streams=generate --empty --pages "${fifty[@]}" -- out/m.pdf' \
    'mutool merge -o out/m.pdf "${fifty[@]}"' '"$pdftk" "${fifty[@]}" cat output out/m.pdf' \
    '"$python" pypdf-job.py merge out/m.pdf "${fifty[@]}"'
runJob "split pgf by 1" '"$cli" split "$pgf" --every 1 --dest out --base p_' \
    '$q --split-pages "$pgf" out/p.pdf' '$q --object-streams=generate --split-pages "$pgf" out/p.pdf' \
    '' '"$pdftk" "$pgf" burst output out/p_%04d.pdf' '"$python" pypdf-job.py split 1 "$pgf" out'
runJob "split notation by 10" '"$cli" split "$notation" --every 10 --dest out --base p_' \
    '$q --split-pages=10 "$notation" out/p.pdf' '$q --object-streams=generate --split-pages=10 "$notation" out/p.pdf' \
    '' '' '"$python" pypdf-job.py split 10 "$notation" out'

# The same on one core.
for job in "merge 3 large" "merge 50 small" "split pgf by 1" "split notation by 10"; do
    case "$job" in
        "merge 3 large") f=("$cli" merge "${large[@]}" -o out/m.pdf); g=($q --empty --pages "${large[@]}" -- out/m.pdf) ;;
        "merge 50 small") f=("$cli" merge "${fifty[@]}" -o out/m.pdf); g=($q --empty --pages "${fifty[@]}" -- out/m.pdf) ;;
        "split pgf by 1") f=("$cli" split "$pgf" --every 1 --dest out --base p_); g=($q --split-pages "$pgf" out/p.pdf) ;;
        *) f=("$cli" split "$notation" --every 10 --dest out --base p_); g=($q --split-pages=10 "$notation" out/p.pdf) ;;
    esac
    record "$job" "folidex1" "$(measure "$runs" $one "${f[@]}")"
    record "$job" "qpdf1" "$(measure "$runs" $one "${g[@]}")"
done

# Twice the pages: the three manuals twice, the pgf manual twice over. Once
# and twice are run in turn, so that both see the machine alike (a shared
# one changes speed from minute to minute): records the best of each.
inTurns() { # job once, job twice; the commands in the arrays once and twice
    local r t kb
    for ((r = 0; r < runs; r++)); do
        read -r t kb <<<"$(measure 1 "${once[@]}")"
        better "$1" "$t" "$kb"
        read -r t kb <<<"$(measure 1 "${twice[@]}")"
        better "$2" "$t" "$kb"
    done
}
better() { # job, t, kb: kept as folidex's when faster than what is kept
    local kept="${T["$1 folidex"]:-}"
    if [ -z "$kept" ] || awk -v a="$2" -v b="$kept" 'BEGIN { exit !(a < b) }'; then record "$1" folidex "$2 $3"; fi
}
once=("$cli" merge "${large[@]}" -o out/m.pdf)
twice=("$cli" merge "${large[@]}" "${large[@]}" -o out/m.pdf)
inTurns "merge 1x3 large" "merge 2x3 large"
once=("$cli" split pgf1.pdf --every 1 --dest out --base p_)
twice=("$cli" split pgf2.pdf --every 1 --dest out --base p_)
inTurns "split 1x pgf by 1" "split 2x pgf by 1"

# A split into a folder that holds its outputs already, against into an
# empty one (pgfplots into single pages).
record "split plots by 1" folidex "$(measure "$runs" "$cli" split "$plots" --every 1 --dest out --base p_)"
record "split plots by 1" again "$(measureAgain "$cli" split "$plots" --every 1 --dest out --base p_)"

# Other jobs, once each: a merge with an output password (which qpdf's
# writer writes) against qpdf doing the same, and a split with a watermark
# against the plain one.
printf 'bench pw\n' > pw.txt
convert -size 200x80 xc:'rgba(255,0,0,0.4)' -fill 'rgba(0,0,255,0.6)' -draw 'circle 100,40 100,10' mark.png
record "merge 3 large + password" folidex "$(measure 1 "$cli" merge "${large[@]}" -o out/m.pdf --output-password-file pw.txt)"
record "merge 3 large + password" qpdf "$(measure 1 $q --empty --pages "${large[@]}" -- --encrypt "bench pw" "bench pw" 256 -- out/m.pdf)"
record "split notation + watermark" folidex "$(measure 1 "$cli" split "$notation" --every 10 --dest out --base p_ --watermark mark.png --watermark-pos 40,60)"

loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)

echo "folidex-cli: $cli ($(git -C "$here" describe --always --dirty 2>/dev/null || echo "no git"))"
echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load average $loadBefore before, $loadAfter after"
echo "inputs: 3 large = $(pages "${large[@]}") pages ($(size "${large[@]}") bytes), 50 small = $(pages "${fifty[@]}") pages,"
echo "        pgf = $(pages "$pgf") pages, notation = $(pages "$notation") pages, pgfplots = $(pages "$plots") pages"
echo "times: best of $runs (pdftk, pypdf: $peerRuns); peak memory of that run"
echo

# Measured: seconds and MB per tool.
cell() { # job tool
    local t="${T["$1 $2"]:-}" kb="${M["$1 $2"]:-}"
    if [ -z "$t" ]; then printf '%15s' "-"; elif [ "$t" = "-" ]; then printf '%15s' "failed"; else printf '%8ss %5dM' "$t" $((kb / 1024)); fi
}
printf '%-30s %15s %15s %15s %15s %15s\n' "" folidex qpdf mutool pdftk pypdf
for job in "${jobs[@]}"; do
    printf '%-30s %s %s %s %s %s\n' "$job" "$(cell "$job" folidex)" "$(cell "$job" qpdf)" "$(cell "$job" mutool)" "$(cell "$job" pdftk)" "$(cell "$job" pypdf)"
done
for job in "${jobs[@]}"; do
    printf '%-30s %s %s\n' "$job, one core" "$(cell "$job" folidex1)" "$(cell "$job" qpdf1)"
done
echo

# Ratios against their targets.
verdict() { # ratio target: PASS when ratio <= target
    awk -v r="$1" -v t="$2" 'BEGIN { if (r == "n/a") print "-"; else print (r + 0 <= t + 0 ? "PASS" : "MISS") }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else print "n/a" }'; }
row() { # job, what, ratio, target
    printf '%-30s %-26s %6s   <= %-5s %s\n' "$1" "$2" "$3" "$4" "$(verdict "$3" "$4")"
}
printf '%-30s %-26s %6s   %-8s %s\n' job measure ratio target result
t() { echo "${T["$1 $2"]:-}"; }
m() { echo "${M["$1 $2"]:-}"; }
row "merge 3 large" "time / qpdf" "$(ratio "$(t "merge 3 large" folidex)" "$(t "merge 3 large" qpdf)")" 0.25
row "merge 3 large" "time / mutool" "$(ratio "$(t "merge 3 large" folidex)" "$(t "merge 3 large" mutool)")" 1.0
row "merge 3 large" "memory / qpdf" "$(ratio "$(m "merge 3 large" folidex)" "$(m "merge 3 large" qpdf)")" 0.25
row "merge 3 large" "memory / mutool" "$(ratio "$(m "merge 3 large" folidex)" "$(m "merge 3 large" mutool)")" 3.0
row "merge 50 small" "time / qpdf" "$(ratio "$(t "merge 50 small" folidex)" "$(t "merge 50 small" qpdf)")" 0.4
row "merge 50 small" "memory / qpdf" "$(ratio "$(m "merge 50 small" folidex)" "$(m "merge 50 small" qpdf)")" 0.5
row "split pgf by 1" "time / qpdf --split-pages" "$(ratio "$(t "split pgf by 1" folidex)" "$(t "split pgf by 1" qpdf)")" 0.4
row "split pgf by 1" "memory / qpdf" "$(ratio "$(m "split pgf by 1" folidex)" "$(m "split pgf by 1" qpdf)")" 1.2
row "split notation by 10" "time / qpdf" "$(ratio "$(t "split notation by 10" folidex)" "$(t "split notation by 10" qpdf)")" 0.5
row "split notation by 10" "memory / qpdf" "$(ratio "$(m "split notation by 10" folidex)" "$(m "split notation by 10" qpdf)")" 1.2
for job in "${jobs[@]}"; do
    row "$job, one core" "time / qpdf" "$(ratio "$(t "$job" folidex1)" "$(t "$job" qpdf1)")" 0.7
    case "$job" in
        merge\ 3*) target=0.25 ;; merge*) target=0.5 ;; *) target=1.2 ;;
    esac
    row "$job, one core" "memory / qpdf" "$(ratio "$(m "$job" folidex1)" "$(m "$job" qpdf1)")" "$target"
done
for job in "${jobs[@]}"; do
    row "$job" "size / qpdf generate" "$(ratio "${S["$job folidex"]}" "${S["$job qpdf"]}")" 1.0
done
row "merge 2x3 large" "time / merge 3 large" "$(ratio "$(t "merge 2x3 large" folidex)" "$(t "merge 1x3 large" folidex)")" 2.0
row "split 2x pgf by 1" "time / 1x, both by qpdf" "$(ratio "$(t "split 2x pgf by 1" folidex)" "$(t "split 1x pgf by 1" folidex)")" 2.0
row "split plots by 1" "full folder / empty" "$(ratio "$(t "split plots by 1" again)" "$(t "split plots by 1" folidex)")" 1.25
echo "doubled, taken in turn: merge 3 large $(t "merge 1x3 large" folidex) s and twice $(t "merge 2x3 large" folidex) s;" \
    "split pgf by 1 $(t "split 1x pgf by 1" folidex) s and twice $(t "split 2x pgf by 1" folidex) s"
echo
echo "not targets: merge 3 large + password, time / qpdf $(ratio "$(t "merge 3 large + password" folidex)" "$(t "merge 3 large + password" qpdf)"),"
echo "memory / qpdf $(ratio "$(m "merge 3 large + password" folidex)" "$(m "merge 3 large + password" qpdf)");" \
    "split notation by 10 + watermark, time / plain $(ratio "$(t "split notation + watermark" folidex)" "$(t "split notation by 10" folidex)")"
