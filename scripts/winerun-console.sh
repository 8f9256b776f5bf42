#!/usr/bin/env bash
# Runs a Qt Test program under wine64 in a console of its own:
#   scripts/winerun-console.sh PROGRAM.exe [TEST ARGUMENT...]
# Console control events (Ctrl+C, Ctrl+Break) reach only the programs of one
# console, and wine gives a program a console only when it starts on a
# terminal: script(1) provides one. The console draws the program's output
# with cursor movements, so the test writes its results to a file, which is
# printed afterwards. FOLIDEX_TEST_CONSOLE=1 tells the test that it has a
# console.
set -euo pipefail
tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$1
shift
results=$(mktemp --suffix=.txt)
trap 'rm -f "$results"' EXIT
command=$(printf '%q ' "$tree/scripts/winerun.sh" "$program" -o "Z:${results//\//\\},txt" "$@")
status=0
FOLIDEX_TEST_CONSOLE=1 script -qec "$command" /dev/null >/dev/null || status=$?
cat "$results"
exit "$status"
