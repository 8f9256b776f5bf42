#!/usr/bin/env bash
# Packages the Windows build (scripts/build-windows.sh) into
#   build/windows/package/Folidex-VERSION-win64.zip        the program folder
#   build/windows/package/Folidex-VERSION-win64-setup.exe  its NSIS installer
# The folder holds the programs, PdfSharp.dll, the DLLs they load (found from
# their imports) and no others, the Qt plugins the window needs (windows
# platform, Windows style, JPEG/GIF/ICO pictures), Qt's translations of the
# shipped languages, languages/ and testFile.pdf.
#
#   scripts/package-windows.sh [--check]
# --check then installs the package under wine64 in a fresh prefix, for the
# current user and for all users: the installed program starts (a screenshot
# of its window goes to build/windows/package/folidex-wine.png), the
# installed folidex-cli.exe merges, and the uninstaller leaves no file,
# Start-menu entry or registry key behind.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
scripts/build-windows.sh
sysroot=$tree/build/win64/sysroot
bin=$tree/build/windows/bin
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
out=$tree/build/windows/package
stage=$out/Folidex
name=Folidex-$version-win64
triple=x86_64-w64-mingw32
rm -rf "$out"
mkdir -p "$stage"

# --- the program folder -------------------------------------------------------
cp "$bin/folidex.exe" "$bin/folidex-cli.exe" "$bin/PdfSharp.dll" "$stage/"
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qjpeg imageformats/qgif imageformats/qico; do
    mkdir -p "$stage/plugins/$(dirname "$plugin")"
    cp "$sysroot/plugins/$plugin.dll" "$stage/plugins/$plugin.dll"
done
# The DLLs of the sysroot that the files import, and those that they import.
declare -A sysroot_dll=() taken=()
for f in "$sysroot"/bin/*.dll; do
    b=$(basename "$f")
    sysroot_dll[${b,,}]=$f
done
queue=("$stage"/*.exe "$stage"/*.dll "$stage"/plugins/*/*.dll)
while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        key=${dll,,}
        [[ -n ${sysroot_dll[$key]:-} && -z ${taken[$key]:-} ]] || continue
        taken[$key]=1
        cp "${sysroot_dll[$key]}" "$stage/"
        queue+=("$stage/$(basename "${sysroot_dll[$key]}")")
    done < <($triple-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
$triple-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/plugins/*/*.dll
# Qt finds its plugins and translations beside the program.
printf '[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n' >"$stage/qt.conf"
cp -r "$bin/languages" "$bin/testFile.pdf" "$stage/"
mkdir -p "$stage/translations"
for code in $(sed -n 's/^QtLocale=//p' languages/*.ini | tr -d '\r' | sort -u); do
    for qm in "$sysroot/translations/qtbase_$code.qm" "$sysroot/translations/qtbase_${code%%_*}.qm"; do
        if [[ -f $qm ]]; then cp "$qm" "$stage/translations/"; break; fi
    done
done

(cd "$out" && rm -f "$name.zip" && zip -qr9 "$name.zip" Folidex)

# --- the installer -------------------------------------------------------------
# What the uninstaller removes: the installed files, then their folders,
# deepest first.
files=$out/installed-files.nsh
{
    (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|    Delete "$INSTDIR\\&"|'
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|    RMDir "$INSTDIR\\&"|'
} >"$files"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DICON="$tree/app/icons/folidex.ico" \
    -DOUTFILE="$out/$name-setup.exe" scripts/windows/folidex.nsi
echo "zip:       $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes)"
echo "installer: $out/$name-setup.exe ($(stat -c %s "$out/$name-setup.exe") bytes)"
echo "folder:    $(find "$stage" -type f | wc -l) files, $(du -sb "$stage" | cut -f1) bytes"

[[ ${1:-} == --check ]] || exit 0

# --- the check under wine ----------------------------------------------------
# A prefix of its own, and nothing of the sysroot on the path: the package
# must carry all it needs.
export WINEPREFIX=$tree/build/win64/package-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# A screen of its own: Xvfb picks a free display number and tells it.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; "$wineserver" -k 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do [[ -s $displayfile ]] && break; sleep 0.1; done
[[ -s $displayfile ]] || { echo "!! Xvfb did not start" >&2; exit 1; }
screen=:$(head -1 "$displayfile")
export DISPLAY=$screen
rm -rf "$WINEPREFIX"
"$wine64" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w
drive=$WINEPREFIX/drive_c
winuser=${USER:-$(id -un)}
fail() { echo "!! package check: $*" >&2; exit 1; }
registry_mentions() { "$wineserver" -w; grep -il -e 'Vorteka' -e 'Uninstall\\\\Folidex' "$WINEPREFIX"/*.reg || true; }

for mode in CurrentUser AllUsers; do
    echo "== install for $mode"
    "$wine64" "$out/$name-setup.exe" /S /$mode
    "$wineserver" -w
    if [[ $mode == CurrentUser ]]; then
        dir=$drive/users/$winuser/AppData/Local/Programs/Folidex
        link=$drive/users/$winuser/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Folidex.lnk
    else
        dir=$drive/Program\ Files/Folidex
        link=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Folidex.lnk
    fi
    [[ -f $dir/folidex.exe && -f $dir/uninstall.exe ]] || fail "no program in $dir"
    [[ -f $link ]] || fail "no Start-menu entry $link"
    [[ -n $(registry_mentions) ]] || fail "no uninstall entry in the registry"
    winexe=$(echo "Z:$(readlink -f "$dir")" | sed 's|/|\\|g')

    # /remove ends at once; then the window, left to run a while.
    "$wine64" "$dir/folidex.exe" /remove || fail "folidex.exe /remove failed"
    "$wine64" "$dir/folidex.exe" &
    app=$!
    shown=no
    for _ in $(seq 60); do
        sleep 0.5
        if xwininfo -root -tree -display $screen 2>/dev/null | grep -q '"Folidex'; then shown=yes; break; fi
    done
    sleep 3
    [[ $shown == yes ]] || fail "the installed folidex.exe shows no window"
    kill -0 $app 2>/dev/null || fail "the installed folidex.exe ended by itself"
    if [[ $mode == CurrentUser ]]; then
        xwd -root -display $screen -silent | convert xwd:- "$out/folidex-wine.png"
    fi
    "$wineserver" -k || true
    wait $app 2>/dev/null || true

    # The installed command line merges.
    work=$drive/merge-check
    rm -rf "$work"; mkdir -p "$work"
    cp data/testFile.pdf "$work/a.pdf"
    "$wine64" "$dir/folidex-cli.exe" merge 'C:\merge-check\a.pdf' "$winexe\\testFile.pdf" -o 'C:\merge-check\both.pdf' >/dev/null ||
        fail "the installed folidex-cli.exe did not merge"
    pages=$(qpdf --show-npages "$work/both.pdf")
    [[ $pages == $((2 * $(qpdf --show-npages data/testFile.pdf))) ]] || fail "the merge has $pages pages"
    rm -rf "$work"

    echo "== uninstall for $mode"
    # _?= keeps the uninstaller in place, so that its end is waited for.
    "$wine64" "$dir/uninstall.exe" /S /$mode "_?=$(echo "C:${dir#"$drive"}" | sed 's|/|\\|g')"
    "$wineserver" -w
    rm -f "$dir/uninstall.exe"
    rmdir "$dir" 2>/dev/null || true
    [[ ! -e $dir ]] || fail "files left in $dir: $(find "$dir" | head -5)"
    [[ ! -e $link ]] || fail "the Start-menu entry is left"
    left=$(registry_mentions)
    [[ -z $left ]] || fail "registry keys left in $left: $(grep -i -e Vorteka -e 'Uninstall\\\\Folidex' $left | head -3)"
    echo "   installed, started, merged and uninstalled without a trace"
done
echo "package check passed"
