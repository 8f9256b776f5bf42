#!/usr/bin/env bash
# Builds the Windows programs and tests (scripts/build-windows.sh --all), then
#  1. merges three large manuals with the Windows folidex-cli.exe under wine
#     and with the Linux folidex-cli, and checks that the outputs agree page
#     for page (page count, page boxes, every page's text, a rendering of the
#     pages around each seam);
#  2. runs every test suite (core and window suites, offscreen) under wine64
#     through ctest.
# The Linux folidex-cli is FOLIDEX_LINUX_CLI, else that of the sanitize or
# release build tree, else a release build made here.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
scripts/build-windows.sh --all

# --- 1. the large merge, Windows against Linux ------------------------------
docs=/usr/share/doc/texlive-doc
inputs=("$docs/generic/pgf/pgfmanual.pdf" "$docs/generic/xypic/xysource.pdf" "$docs/latex/pgfplots/pgfplots.pdf")
linux_cli=${FOLIDEX_LINUX_CLI:-}
if [[ -z $linux_cli ]]; then
    for candidate in build/sanitize/bin/folidex-cli build/release/bin/folidex-cli; do
        if [[ -x $candidate ]]; then linux_cli=$candidate; break; fi
    done
fi
if [[ -z $linux_cli ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target folidex-cli PdfSharp >/dev/null
    linux_cli=build/release/bin/folidex-cli
fi

work=$tree/build/windows/merge-check
rm -rf "$work"
mkdir -p "$work"
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

echo "== merging $(basename -a "${inputs[@]}" | tr '\n' ' ')with $linux_cli and folidex-cli.exe"
t0=$(date +%s)
"$linux_cli" merge "${inputs[@]}" -o "$work/linux.pdf" >/dev/null
t1=$(date +%s)
win_inputs=()
for f in "${inputs[@]}"; do win_inputs+=("$(winpath "$f")"); done
env -u DISPLAY scripts/winerun.sh build/windows/bin/folidex-cli.exe merge "${win_inputs[@]}" \
    -o "$(winpath "$work")\\windows.pdf" >/dev/null
t2=$(date +%s)
echo "   Linux $((t1 - t0)) s, Windows under wine $((t2 - t1)) s"

compare_failed=0
differ() { echo "!! $*" >&2; compare_failed=1; }
for f in linux windows; do
    qpdf --check "$work/$f.pdf" >"$work/$f.check" 2>&1 || differ "qpdf --check $f.pdf failed (see $work/$f.check)"
done
pages=$(qpdf --show-npages "$work/linux.pdf")
expected=0
for f in "${inputs[@]}"; do expected=$((expected + $(qpdf --show-npages "$f"))); done
[[ $pages == "$expected" ]] || differ "linux.pdf has $pages pages, the sources $expected"
[[ $(qpdf --show-npages "$work/windows.pdf") == "$pages" ]] || differ "windows.pdf has another page count"
for f in linux windows; do
    pdfinfo -f 1 -l "$pages" -box "$work/$f.pdf" | grep -E '^Page +[0-9]+ ' >"$work/$f.boxes"
    # Every page's text, one file a page.
    mkdir -p "$work/$f.text"
    pdftotext -layout "$work/$f.pdf" - 2>/dev/null | awk -v dir="$work/$f.text" 'BEGIN { RS = "\f" } { print > (dir "/" NR ".txt"); close(dir "/" NR ".txt") }'
done
cmp -s "$work/linux.boxes" "$work/windows.boxes" ||
    differ "page boxes differ, first at: $(diff "$work/linux.boxes" "$work/windows.boxes" | sed -n 2p)"
text_differs=()
for ((p = 1; p <= pages; p++)); do
    cmp -s "$work/linux.text/$p.txt" "$work/windows.text/$p.txt" || text_differs+=("$p")
done
((${#text_differs[@]} == 0)) || differ "the text of ${#text_differs[@]} pages differs, first page ${text_differs[0]}"
# Renderings of the first pages, the pages around each seam between sources
# and the last pages.
seams=() at=0
for f in "${inputs[@]}"; do at=$((at + $(qpdf --show-npages "$f"))); seams+=("$at"); done
ranges=("1 8")
for s in "${seams[@]:0:${#seams[@]}-1}"; do ranges+=("$((s - 3)) $((s + 4))"); done
ranges+=("$((pages - 7)) $pages")
rendered=0
for range in "${ranges[@]}"; do
    read -r first last <<<"$range"
    for f in linux windows; do
        pdftoppm -r 30 -gray -f "$first" -l "$last" "$work/$f.pdf" "$work/$f-r" 2>/dev/null
    done
done
for image in "$work"/linux-r-*.pgm; do
    other=${image/linux-r-/windows-r-}
    cmp -s "$image" "$other" || differ "page rendering differs: $(basename "$image")"
    rendered=$((rendered + 1))
done
if ((compare_failed)); then
    echo "!! the Windows merge differs from the Linux one (files in $work)" >&2
    exit 1
fi
echo "   same $pages pages: boxes and text of every page, renderings of $rendered pages"
rm -rf "$work"/*.text "$work"/*.pgm

# --- 2. the test suites under wine ---------------------------------------------
# Offscreen, without a display, so that no wine session holds another one.
echo "== the tests under wine64"
env -u DISPLAY ctest --preset windows
