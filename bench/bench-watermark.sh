#!/usr/bin/env bash
# Measures what a watermark costs: time and peak memory of folidex-cli split
# and merge with and without --watermark, on a real document and on a page
# made up to hold content that inflates far (about 2 GiB from 4 MB).
#
#   bench/bench-watermark.sh [--cli PATH] [--before PATH] [--runs N]
#                            [--inflate MIB] [--limit GIB] [--keep]
#
# Inputs: pgfmanual.pdf and pgfplots.pdf (texlive-pictures-doc), and a
# one-page PDF written here whose one content stream inflates to --inflate
# MiB (default 2048): a label, then a short path drawn over and over. The
# picture is the 200 x 80 pixel one bench-jobs.sh draws.
#
# --before gives a second folidex-cli (an earlier build) measured on the same
# jobs, beside the first. Every run is limited to --limit GiB of address
# space (default 16), so that a build that needs more fails instead of
# taking a shared machine's memory; such a run shows as "failed".
#
# A time is the best of N runs (default 1); peak memory is the largest
# resident set of that run (GNU time). Without --cli it builds the release
# preset and uses its folidex-cli. The script installs what it needs when
# missing (texlive-pictures-doc, GNU time, imagemagick, python3).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
before=""
runs=1
inflate=2048
limit=16
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli="$2"; shift 2 ;;
        --before) before="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --inflate) inflate="$2"; shift 2 ;;
        --limit) limit="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--cli PATH] [--before PATH] [--runs N] [--inflate MIB] [--limit GIB] [--keep]" >&2; exit 2 ;;
    esac
done

need_packages texlive-pictures-doc time imagemagick python3 util-linux

if [ -z "$cli" ]; then
    (cd "$here" && cmake --preset release >/dev/null && cmake --build --preset release --target folidex-cli PdfSharp >/dev/null)
    cli="$here/build/release/bin/folidex-cli"
fi
cli="$(realpath "$cli")"
[ -z "$before" ] || before="$(realpath "$before")"

docs=/usr/share/doc/texlive-doc
pgf="$docs/generic/pgf/pgfmanual.pdf"       # 1321 pages
plots="$docs/latex/pgfplots/pgfplots.pdf"   # 573 pages
for f in "$pgf" "$plots"; do [ -f "$f" ] || { echo "missing input $f" >&2; exit 1; }; done

work="$(mktemp -d)"
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

convert -size 200x80 xc:'rgba(255,0,0,0.4)' -fill 'rgba(0,0,255,0.6)' -draw 'circle 100,40 100,10' mark.png

cat > huge.py <<'EOF'
import sys, zlib
path, mib = sys.argv[1], int(sys.argv[2])
label = b"BT /F1 24 Tf 72 700 Td (huge) Tj ET\n"
unit = b"0 0 m 10 10 l S\n" * 65536  # 1 MiB
z = zlib.compressobj(9)
parts = [z.compress(label)]
for _ in range(mib):
    parts.append(z.compress(unit))
parts.append(z.flush())
data = b"".join(parts)
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for i, o in enumerate(objs):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offsets:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(path, "wb").write(out)
EOF
python3 huge.py huge.pdf "$inflate"

# Runs "$@" N times in an empty folder out/ under the memory limit and prints
# the best time and its peak memory as "seconds kilobytes", or "- message"
# when it failed.
measure() {
    local best="" bestkb=0 t kb r
    for ((r = 0; r < runs; r++)); do
        rm -rf out && mkdir out
        if ! /usr/bin/time -f '%e %M' -o time.txt prlimit --as=$((limit << 30)) "$@" >/dev/null 2>err.txt; then
            echo "- $(grep -v '^Command' err.txt | head -1 | cut -c1-60)"
            return
        fi
        read -r t kb < time.txt
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; bestkb="$kb"; fi
    done
    echo "$best $bestkb"
}
cell() { # "t kb" or "- message"
    local t kb
    read -r t kb <<<"$1"
    if [ "$t" = "-" ]; then printf '%-24s' "failed: $kb"; else printf '%7ss %7d MB      ' "$t" $((kb / 1024)); fi
}

wm=(--watermark mark.png --watermark-pos 40,60)
tools=("$cli")
[ -z "$before" ] || tools+=("$before")

echo "folidex-cli: $cli ($(git -C "$here" describe --always --dirty 2>/dev/null || echo "no git"))"
[ -z "$before" ] || echo "before: $before"
echo "machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GB; each run limited to $limit GiB of address space"
echo "inputs: pgf $(qpdf --show-npages "$pgf") pages, pgfplots $(qpdf --show-npages "$plots") pages;" \
    "made-up page $(stat -c %s huge.pdf) bytes, content inflating to $inflate MiB"
echo "times: best of $runs; peak memory of that run"
echo
printf '%-28s %-8s %-24s %-24s\n' job build plain "with watermark"
for job in "split pgf by 10" "merge pgf + pgfplots" "split made-up page" "merge made-up page twice"; do
    case "$job" in
        "split pgf by 10") args=(split "$pgf" --every 10 --dest out --base p_) ;;
        "merge pgf + pgfplots") args=(merge "$pgf" "$plots" -o out/m.pdf) ;;
        "split made-up page") args=(split huge.pdf --every 1 --dest out --base p_) ;;
        *) args=(merge huge.pdf huge.pdf -o out/m.pdf) ;;
    esac
    for tool in "${tools[@]}"; do
        name=after
        [ -z "$before" ] && name=folidex
        [ "$tool" = "$before" ] && name=before
        plain="$(measure "$tool" "${args[@]}")"
        marked="$(measure "$tool" "${args[@]}" "${wm[@]}")"
        printf '%-28s %-8s %s %s\n' "$job" "$name" "$(cell "$plain")" "$(cell "$marked")"
    done
done
