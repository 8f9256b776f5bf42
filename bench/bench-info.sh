#!/bin/sh
# Times `folidex-cli info` against `qpdf --show-npages` on a large real PDF
# and prints the ratio of their times (below 1: folidex-cli is faster).
#
#   bench/bench-info.sh [PDF] [RUNS]
#
# Without PDF it uses the pgf manual (1321 pages) of texlive-pictures-doc,
# installing the package when it is missing. Builds the release preset when
# its folidex-cli is missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf}
runs=${2:-20}
cli="$root/build/release/bin/folidex-cli"

if [ ! -f "$pdf" ] && [ $# -eq 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y texlive-pictures-doc
fi
if [ ! -x "$cli" ]; then
    (cd "$root" && cmake --preset release && cmake --build --preset release)
fi

# Both must agree before their times mean anything.
ours=$("$cli" info "$pdf" | cut -f1)
theirs=$(qpdf --show-npages "$pdf")
if [ "$ours" != "$theirs" ]; then
    echo "page counts differ: folidex-cli $ours, qpdf $theirs" >&2
    exit 1
fi

# Seconds for RUNS runs of a command, output discarded.
timed() {
    start=$(date +%s.%N)
    i=0
    while [ $i -lt "$runs" ]; do
        "$@" >/dev/null
        i=$((i + 1))
    done
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}

t_ours=$(timed "$cli" info "$pdf")
t_qpdf=$(timed qpdf --show-npages "$pdf")
echo "$pdf: $ours pages, $runs runs each"
echo "folidex-cli info:     ${t_ours} s"
echo "qpdf --show-npages:   ${t_qpdf} s"
echo "$t_ours $t_qpdf" | awk '{ printf "ratio (folidex/qpdf): %.2f\n", $1 / $2 }'
