#!/usr/bin/env bash
# Times folidex-cli split and merge against qpdf (and mutool) on the same real
# PDFs in one run and prints the ratios. Inputs are the manuals of Debian's
# texlive-pictures-doc; the script installs it (and mupdf-tools, GNU time) when
# missing.
#
#   bench/bench-jobs.sh [--cli PATH] [--runs N] [--keep]
#
# Columns: each job's best time for folidex-cli and the peer, their ratio,
# peak memory of both and its ratio, and the output size against what
# qpdf --object-streams=generate writes for the same job. The rows "vs qpdf
# generate" time that qpdf run too: it is the like-for-like peer, since
# folidex-cli writes object streams (which the size target needs) and qpdf
# by default does not.
#
# Without --cli it builds the release preset and uses its folidex-cli. Each
# timing is the best of N runs (default 3). Peak memory is the largest
# resident set of the best run.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
runs=3
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--cli PATH] [--runs N] [--keep]" >&2; exit 2 ;;
    esac
done

need=()
for p in texlive-pictures-doc mupdf-tools qpdf time imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [ -z "$cli" ]; then
    (cd "$here" && cmake --preset release >/dev/null && cmake --build --preset release --target folidex-cli PdfSharp >/dev/null)
    cli="$here/build/release/bin/folidex-cli"
fi

docs=/usr/share/doc/texlive-doc
big1="$docs/generic/pgf/pgfmanual.pdf"      # 1321 pages
big2="$docs/generic/xypic/xysource.pdf"     # 694 pages
big3="$docs/latex/pgfplots/pgfplots.pdf"    # 573 pages
for f in "$big1" "$big2" "$big3"; do [ -f "$f" ] || { echo "missing input $f" >&2; exit 1; }; done

work="$(mktemp -d)"
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# 50 varied files: the package's PDFs of 100 kB to 3 MB, in a fixed order.
mapfile -t fifty < <(find "$docs" -name '*.pdf' -size +100k -size -3M | LC_ALL=C sort | awk 'NR % 5 == 1' | head -50)
[ ${#fifty[@]} -eq 50 ] || { echo "found only ${#fifty[@]} small inputs" >&2; exit 1; }

printf 'bench pw\n' > pw.txt
# A half-transparent PNG watermark.
convert -size 200x80 xc:'rgba(255,0,0,0.4)' -fill 'rgba(0,0,255,0.6)' -draw 'circle 100,40 100,10' mark.png

# best SECONDS and KB of "$@" over $runs runs, printed as "seconds kb".
measure() {
    local best="" bestkb=0 t kb
    for ((r = 0; r < runs; r++)); do
        rm -rf out && mkdir out
        /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>err.txt || { echo "failed: $*" >&2; cat err.txt >&2; exit 1; }
        read -r t kb < time.txt
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; bestkb="$kb"; fi
    done
    echo "$best $bestkb"
}

size() { du -cb "$@" | tail -1 | cut -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

printf '%-38s %8s %8s %6s %9s %9s %6s %6s\n' job folidex peer time folidexMB peerMB mem size
row() { # name, folidex "t kb", peer "t kb", folidex bytes, reference bytes
    local ft fk pt pk
    read -r ft fk <<<"$2"
    read -r pt pk <<<"$3"
    printf '%-38s %7ss %7ss %6s %9d %9d %6s %6s\n' "$1" "$ft" "$pt" "$(ratio "$ft" "$pt")" $((fk / 1024)) $((pk / 1024)) \
        "$(ratio "$fk" "$pk")" "${6:-$(ratio "$4" "$5")}"
}

# Merge of 50 varied files.
f=$(measure "$cli" merge "${fifty[@]}" -o out/m.pdf); fs=$(size out/m.pdf)
q=$(measure qpdf --warning-exit-0 --empty --pages "${fifty[@]}" -- out/m.pdf)
qpdf --warning-exit-0 --object-streams=generate --empty --pages "${fifty[@]}" -- ref.pdf 2>/dev/null; rs=$(size ref.pdf)
m=$(measure mutool merge -o out/m.pdf "${fifty[@]}")
g=$(measure qpdf --warning-exit-0 --object-streams=generate --empty --pages "${fifty[@]}" -- out/m.pdf)
row "merge 50 files vs qpdf" "$f" "$q" "$fs" "$rs"
row "merge 50 files vs qpdf generate" "$f" "$g" "$fs" "$rs"
row "merge 50 files vs mutool" "$f" "$m" "$fs" "$rs"

# Merge of three large manuals.
f=$(measure "$cli" merge "$big1" "$big2" "$big3" -o out/m.pdf); fs=$(size out/m.pdf)
q=$(measure qpdf --warning-exit-0 --empty --pages "$big1" "$big2" "$big3" -- out/m.pdf)
qpdf --warning-exit-0 --object-streams=generate --empty --pages "$big1" "$big2" "$big3" -- ref.pdf 2>/dev/null; rs=$(size ref.pdf)
m=$(measure mutool merge -o out/m.pdf "$big1" "$big2" "$big3")
row "merge 3 large (2588 p) vs qpdf" "$f" "$q" "$fs" "$rs"
row "merge 3 large (2588 p) vs mutool" "$f" "$m" "$fs" "$rs"
merge3="$f"

# Doubling the pages: twice the three manuals.
f=$(measure "$cli" merge "$big1" "$big2" "$big3" "$big1" "$big2" "$big3" -o out/m.pdf)
row "merge 2x3 large vs 3 large" "$f" "$merge3" 0 0 "-"

# Merge with an output password.
f=$(measure "$cli" merge "$big1" "$big2" "$big3" -o out/m.pdf --output-password-file pw.txt); fs=$(size out/m.pdf)
q=$(measure qpdf --warning-exit-0 --empty --pages "$big1" "$big2" "$big3" -- --encrypt "bench pw" "bench pw" 256 -- out/m.pdf)
qpdf --warning-exit-0 --object-streams=generate --empty --pages "$big1" "$big2" "$big3" -- --encrypt "bench pw" "bench pw" 256 -- ref.pdf 2>/dev/null; rs=$(size ref.pdf)
row "merge 3 large + password vs qpdf" "$f" "$q" "$fs" "$rs"

# Split into single pages and into 10-page files.
for n in 1 10; do
    f=$(measure "$cli" split "$big1" --every "$n" --dest out --base p_); fs=$(size out/*)
    if [ "$n" = 1 ]; then q=$(measure qpdf --warning-exit-0 --split-pages "$big1" out/p.pdf); else q=$(measure qpdf --warning-exit-0 --split-pages="$n" "$big1" out/p.pdf); fi
    rm -rf ref && mkdir ref && qpdf --warning-exit-0 --object-streams=generate --split-pages="$n" "$big1" ref/p.pdf 2>/dev/null; rs=$(size ref/*)
    g=$(measure qpdf --warning-exit-0 --object-streams=generate --split-pages="$n" "$big1" out/p.pdf)
    row "split 1321 p by $n vs qpdf" "$f" "$q" "$fs" "$rs"
    row "split 1321 p by $n vs qpdf generate" "$f" "$g" "$fs" "$rs"
    [ "$n" = 10 ] && split10="$f"
    f=$(measure "$cli" split "$big1" --every "$n" --dest out --base p_ --threads 4); fs=$(size out/*)
    row "split by $n, 4 threads vs qpdf" "$f" "$q" "$fs" "$rs"
done

# The same 10-page split with a PNG watermark on every page.
if f=$(measure "$cli" split "$big1" --every 10 --dest out --base p_ --watermark mark.png --watermark-pos 40,60 2>/dev/null); then
    row "split by 10 + watermark vs plain" "$f" "$split10" 0 0 "-"
else
    echo "split by 10 + watermark: failed ($(head -1 err.txt))"
fi

echo
echo "time, mem: folidex / peer (targets: time <= 0.8 vs qpdf, mem <= 1.2, size <= 1.02 vs"
echo "qpdf --object-streams=generate; 2x pages <= 2.2; watermark <= 1.5 vs plain)"
