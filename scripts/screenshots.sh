#!/usr/bin/env bash
# Makes the README's pictures of the Pages window (docs/screenshots/) from
# an offscreen build, with a settings store of its own, so that they follow
# the program as it is.
#
#   scripts/screenshots.sh
#
# The documents are Debian's TeX Live and LilyPond manuals.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
need_packages texlive-pictures-doc lilypond-doc-pdf fonts-dejavu-core
build=build/tools
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLIDEX_BUILD_TOOLS=ON -DFOLIDEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target folidex-screenshots >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
docs=/usr/share/doc/texlive-doc
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" QT_QPA_PLATFORM=offscreen \
    "$build/bin/folidex-screenshots" docs/screenshots \
    "$docs/latex/pgfplots/pgfplots.pdf" "$docs/generic/pgf/pgfmanual.pdf" \
    /usr/share/doc/lilypond/html/Documentation/learning.pdf /usr/share/doc/lilypond/html/Documentation/essay.pdf
ls -l docs/screenshots
