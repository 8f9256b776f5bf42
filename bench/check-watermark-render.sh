#!/usr/bin/env bash
# Puts a watermark on every page of real and made-up PDFs with two builds of
# folidex-cli and compares what poppler (pdftoppm) and MuPDF (mutool draw)
# show of each page: the pixels of both builds' outputs should be the same.
# Every output is also checked with qpdf --check.
#
#   bench/check-watermark-render.sh --before PATH [--cli PATH] [--dpi N] [--large] [--keep]
#
# Real inputs: the 50 smaller PDFs bench-jobs.sh takes (texlive-pictures-doc
# and texlive-base, over 100 kB and up to 2 MB), and with --large also
# pgfmanual.pdf, pgfplots.pdf and notation.pdf (lilypond-doc-pdf). Made-up
# pages: turned pages with a crop box, unbalanced q/Q in both directions,
# content arrays (direct, indirect, with entries that are no streams), no
# content, a dictionary for content. Each output is one split part holding
# all pages of its source. Pages are rendered at --dpi (default 36).
#
# Prints each page that differs (source, page, renderer), a count per
# renderer, and the outputs qpdf --check finds fault with. Without --cli it uses the release preset's folidex-cli.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
cli="$here/build/release/bin/folidex-cli"
before=""
dpi=36
large=0
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli="$2"; shift 2 ;;
        --before) before="$2"; shift 2 ;;
        --dpi) dpi="$2"; shift 2 ;;
        --large) large=1; shift ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 --before PATH [--cli PATH] [--dpi N] [--large] [--keep]" >&2; exit 2 ;;
    esac
done
[ -n "$before" ] || { echo "usage: $0 --before PATH [--cli PATH] [--dpi N] [--large] [--keep]" >&2; exit 2; }
cli="$(realpath "$cli")"
before="$(realpath "$before")"
[ -x "$cli" ] && [ -x "$before" ] || { echo "no folidex-cli at $cli or $before" >&2; exit 1; }

need_packages texlive-pictures-doc lilypond-doc-pdf mupdf-tools poppler-utils qpdf imagemagick python3

docs=/usr/share/doc/texlive-doc
mapfile -t inputs < <(dpkg -L texlive-pictures-doc texlive-base | grep "^$docs/.*\.pdf\$" | LC_ALL=C sort -u \
    | while read -r f; do s=$(stat -c %s "$f"); [ "$s" -gt 102400 ] && [ "$s" -le 2097152 ] && echo "$f"; done \
    | awk 'NR % 5 == 1' | head -50)
if [ "$large" -eq 1 ]; then
    inputs+=("$docs/generic/pgf/pgfmanual.pdf" "$docs/latex/pgfplots/pgfplots.pdf"
             /usr/share/doc/lilypond/html/Documentation/notation.pdf)
fi

work="$(mktemp -d)"
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"
convert -size 200x80 xc:'rgba(255,0,0,0.4)' -fill 'rgba(0,0,255,0.6)' -draw 'circle 100,40 100,10' mark.png

# The made-up pages, one file each: the case's name is the file's.
cat > cases.py <<'EOF'
draw = b"0.8 g 0 0 300 200 re f 0 0 1 rg 20 20 60 40 re f BT /F1 14 Tf 10 150 Td (%s) Tj ET"
def write(name, contents, page_extra=b"", streams=()):
    # contents: the /Contents value, with @N for the N-th stream's reference
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None,
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", b"[ 6 0 R 7 0 R ]"]
    for s in streams:
        objs.append(b"<< /Length %d >>\nstream\n" % len(s) + s + b"\nendstream")
    objs.append(b"<< /Length 0 >>")  # a dictionary, for content that is no stream
    for i in range(len(streams)):
        contents = contents.replace(b"@%d" % i, b"%d 0 R" % (6 + i))
    objs[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
               + page_extra + (b" /Contents " + contents if contents else b"") + b" >>")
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
    open(name + ".pdf", "wb").write(out)
def one(name, before=b"", after=b"", extra=b""):
    write(name, b"@0", extra, [before + draw % name.encode() + after])
for r in (0, 90, 180, 270):
    one("turned-%d" % r, extra=b"/Rotate %d /CropBox [10 20 290 190]" % r)
one("cropbox-offset", extra=b"/CropBox [50 40 250 160]")
one("balanced", b"q 0.5 0 0 0.5 0 0 cm ", b" Q")
one("more-q-opened-first", b"q q 0.5 0 0 0.5 0 0 cm 0 0 100 100 re W n ")
one("more-q-cm-first", b"0.5 0 0 0.5 0 0 cm q q ")
one("more-Q-then-cm", b"Q 0.5 0 0 0.5 0 0 cm ")
one("two-more-Q-then-cm", b"Q Q 0.5 0 0 0.5 0 0 cm ")
one("more-Q-at-end", b"", b" Q")
one("unclosed-cm-no-q", b"0.5 0 0 0.5 0 0 cm ")
write("array", b"[@0 @1]", b"", [b"q 0.5 0 0 0.5 0 0 cm", draw % b"array" + b" Q"])
write("indirect-array", b"5 0 R", b"", [b"q 0.5 0 0 0.5 0 0 cm", draw % b"indirect-array" + b" Q"])
write("array-with-junk", b"[null @0 7 99 0 R 8 0 R @1]", b"", [b"q 0.5 0 0 0.5 0 0 cm", draw % b"junk" + b" Q"])
write("no-contents", b"", b"", [b""])
write("contents-dictionary", b"8 0 R", b"", [b"", b""])
EOF
mkdir cases
(cd cases && python3 ../cases.py)
for f in cases/*.pdf; do inputs+=("$work/$f"); done

differ=0
declare -A pages=([pdftoppm]=0 [mutool]=0) diffs=([pdftoppm]=0 [mutool]=0)
checks=""
n=0
for src in "${inputs[@]}"; do
    n=$((n + 1))
    rm -rf a b && mkdir a b
    count=$(qpdf --show-npages "$src" 2>/dev/null || echo 0)
    [ "$count" -gt 0 ] || continue
    ok=1
    "$cli" split "$src" --every "$count" --dest a --base x_ --watermark mark.png --watermark-pos 40,60 >/dev/null 2>a.err || ok=0
    "$before" split "$src" --every "$count" --dest b --base x_ --watermark mark.png --watermark-pos 40,60 >/dev/null 2>b.err || ok=0
    if [ "$ok" -eq 0 ]; then
        echo "$(basename "$src"): a run failed: $(head -1 a.err) / $(head -1 b.err)"
        differ=1
        continue
    fi
    # The one part, named with as many digits as the page count has.
    out_a=$(ls a/*.pdf) out_b=$(ls b/*.pdf)
    for side in a b; do
        out="out_$side"
        if ! qpdf --check "${!out}" >/dev/null 2>&1; then checks+="$(basename "$src") ($side) "; fi
    done
    for renderer in pdftoppm mutool; do
        for side in a b; do
            out="out_$side"
            rm -rf "r$side" && mkdir "r$side"
            if [ "$renderer" = pdftoppm ]; then
                pdftoppm -q -r "$dpi" -cropbox "${!out}" "r$side"/p 2>/dev/null || true
            else
                mutool draw -q -r "$dpi" -o "r$side/p-%04d.ppm" "${!out}" 2>/dev/null || true
            fi
        done
        for page in $(seq 1 "$count"); do
            pages[$renderer]=$((pages[$renderer] + 1))
            fa=$(ls ra/ 2>/dev/null | sed -n "${page}p")
            fb=$(ls rb/ 2>/dev/null | sed -n "${page}p")
            if [ -z "$fa" ] || [ -z "$fb" ] || ! cmp -s "ra/$fa" "rb/$fb"; then
                echo "$(basename "$src") page $page: $renderer differs"
                diffs[$renderer]=$((diffs[$renderer] + 1))
                differ=1
            fi
        done
    done
done
echo
echo "sources: $n ($(ls cases | wc -l) made up), at $dpi dpi"
for renderer in pdftoppm mutool; do
    echo "$renderer: ${diffs[$renderer]} of ${pages[$renderer]} pages differ"
done
echo "qpdf --check failed (a: --cli, b: --before): ${checks:-none}"
exit "$differ"
