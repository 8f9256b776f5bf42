#!/usr/bin/env bash
# Runs a Windows program under wine64 with the sysroot's DLLs on its path:
#   scripts/winerun.sh PROGRAM.exe [ARGUMENT...]
# WINEPREFIX defaults to build/win64/wineprefix of this tree (made on first
# use), WIN64_SYSROOT to build/win64/sysroot; WINEDEBUG to -all. ctest runs the
# Windows tests through it (cmake/mingw64.cmake makes it the emulator).
set -euo pipefail
tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sysroot=${WIN64_SYSROOT:-$tree/build/win64/sysroot}
export WINEPREFIX=${WINEPREFIX:-$tree/build/win64/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Qt on Windows sends Qt Test output and qDebug() to OutputDebugString unless
# stderr is a console, which under wine it is not: make them print.
export QT_FORCE_STDERR_LOGGING=${QT_FORCE_STDERR_LOGGING:-1}
mkdir -p "$WINEPREFIX"
# ctest starts several programs at once: one of them makes the prefix and the
# font folder.
exec 9>"$WINEPREFIX/.winerun-lock"
flock 9

# The offscreen platform reads fonts from the files of one folder (else Qt
# looks in the sysroot's lib/fonts, which has none) and falls back to the first
# family there: a folder of DejaVu Sans alone gives the same fallback as
# fontconfig on Linux.
fonts=$tree/build/win64/fonts
if [[ -z ${QT_QPA_FONTDIR:-} && -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ]]; then
    if [[ ! -f $fonts/DejaVuSans.ttf ]]; then
        mkdir -p "$fonts"
        ln -sf /usr/share/fonts/truetype/dejavu/DejaVuSans{,-Bold,-Oblique,-BoldOblique}.ttf \
            /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$fonts/"
    fi
    QT_QPA_FONTDIR="Z:${fonts//\//\\}"
    export QT_QPA_FONTDIR
fi
# wine drops QT_* variables on the way into a Windows program; WINEQT_X
# reaches it as QT_X. So QT_QPA_PLATFORM=offscreen works as on Linux.
for v in ${!QT_*}; do export "WINE$v=${!v}"; done
# No Mono or Gecko install prompts in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
path="$(winpath "$sysroot/bin")"
[[ -n ${WINEPATH:-} ]] && path="$WINEPATH;$path"
export WINEPATH=$path

if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$wine64" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w || true
fi
# poppler on Windows looks for the fonts a PDF names but does not embed
# (Helvetica, Times, Courier) among Windows' own, which a wine prefix lacks:
# without them such text is not drawn. The Liberation fonts have the same
# metrics; they are linked in under the Windows file names.
fontdir=$WINEPREFIX/drive_c/windows/Fonts liberation=/usr/share/fonts/truetype/liberation
if [[ -d $fontdir && -d $liberation ]]; then
    for family in arial:Sans times:Serif cour:Mono; do
        windows=${family%%:*} linux=Liberation${family#*:}
        for style in .ttf:Regular bd.ttf:Bold i.ttf:Italic bi.ttf:BoldItalic; do
            target=$fontdir/$windows${style%%:*} source=$liberation/$linux-${style#*:}.ttf
            [[ -e $target || ! -f $source ]] || ln -s "$source" "$target" 2>/dev/null || true
        done
    done
fi
# A wine session (one wineserver) keeps the X display of its first program: a
# program with another DISPLAY then fails in CreateWindowEx and Qt spins. So
# wait for the old session to end when the display changes.
state=$WINEPREFIX/.winerun-display
if [[ -f $state && $(cat "$state") != "${DISPLAY:-none}" ]]; then
    "$wineserver" -w || true
fi
echo "${DISPLAY:-none}" >"$state"
flock -u 9
exec 9>&-
exec "$wine64" "$@"
