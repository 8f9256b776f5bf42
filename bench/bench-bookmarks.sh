#!/bin/sh
# Splits a large real PDF by its bookmarks, level by level: checks the parts
# `folidex-cli info --bookmark-ranges` gives against those worked out here
# from MuPDF's reading of the outline (`mutool show FILE outline`), then times
# `split --bookmarks LEVEL` beside `split --ranges` with the same parts, and
# prints the parts, the seconds and the peak memory of each.
#
#   bench/bench-bookmarks.sh [PDF] [LEVEL...]
#
# Without PDF it uses the pgf manual (1321 pages) of texlive-pictures-doc,
# levels 1 and 2. Builds the release preset when its folidex-cli is missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf}
[ $# -gt 0 ] && shift
levels=${*:-1 2}
cli="$root/build/release/bin/folidex-cli"

if [ ! -x "$cli" ]; then
    (cd "$root" && cmake --preset release && cmake --build --preset release)
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The parts from MuPDF's outline: every bookmark at the level or above that
# leads to a page begins one, in page order; the last of several on one page
# keeps it; the pages before the first are a part of their own.
expected() {
    mutool show "$pdf" outline | python3 -c '
import re, sys
level, pages = int(sys.argv[1]), int(sys.argv[2])
items = []
for line in sys.stdin:
    m = re.match(r"^[-+|](\t+)\".*\"\t(.*)$", line.rstrip("\n"))
    if m:
        page = re.search(r"#page=(\d+)", m.group(2))
        items.append((len(m.group(1)), int(page.group(1)) if page else 0))
if not any(l == level and 1 <= p <= pages for l, p in items):
    sys.exit("no bookmarks at level %d" % level)
starts = sorted(p for l, p in items if l <= level and 1 <= p <= pages)
parts = [(1, starts[0] - 1)] if starts[0] > 1 else []
for k, p in enumerate(starts):
    last = starts[k + 1] - 1 if k + 1 < len(starts) else pages
    if last >= p:
        parts.append((p, last))
print(";".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in parts))
' "$1" "$(qpdf --show-npages "$pdf")"
}

# Seconds and peak memory of one run, output discarded.
measured() {
    /usr/bin/time -f "%e s, %M KB" "$@" 2>&1 >/dev/null | tail -n 1
}

for level in $levels; do
    if ! ranges=$("$cli" info "$pdf" --bookmark-ranges "$level"); then
        exit 1
    fi
    theirs=$(expected "$level" || true)
    if [ -z "$ranges" ] || [ "$ranges" != "$theirs" ]; then
        echo "level $level: the parts differ from those of MuPDF's outline" >&2
        exit 1
    fi
    parts=$(echo "$ranges" | tr ';' '\n' | wc -l)
    rm -rf "$out"/*
    t_bookmarks=$(measured "$cli" split "$pdf" --bookmarks "$level" --dest "$out" --base b_)
    t_ranges=$(measured "$cli" split "$pdf" --ranges "$ranges" --dest "$out" --base r_)
    t_info=$(measured "$cli" info "$pdf" --bookmark-ranges "$level")
    echo "level $level: $parts parts, as MuPDF reads the outline"
    echo "  split --bookmarks:        $t_bookmarks"
    echo "  split --ranges (same):    $t_ranges"
    echo "  info --bookmark-ranges:   $t_info"
done
