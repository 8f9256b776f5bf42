#!/usr/bin/env bash
# Cross-builds Folidex for 64-bit Windows with mingw-w64: build/windows/bin
# gets folidex.exe, folidex-cli.exe, the engine module PdfSharp.dll, the
# languages folder and testFile.pdf. Installs what the build needs (apt) and
# lays out the Windows sysroot first (scripts/windows-sysroot.sh).
#   scripts/build-windows.sh [--all]     --all: the tests too
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
scripts/windows-sysroot.sh
cores=$(nproc)
jobs=$((cores < 8 ? cores : 8))
cmake --preset windows >/dev/null
if [[ ${1:-} == --all ]]; then
    cmake --build --preset windows -j"$jobs"
else
    cmake --build --preset windows -j"$jobs" --target folidex folidex-cli PdfSharp folidex_data
fi
echo "Windows programs: $(pwd)/build/windows/bin"
