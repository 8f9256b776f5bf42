#!/usr/bin/env bash
# Lays out the 64-bit Windows sysroot the cross build links against: headers,
# import libraries, DLLs and CMake/pkg-config files of Qt 6.4.2 (Core, Gui,
# Widgets, Test; windows, offscreen and minimal platforms), qpdf 11.3 (native
# crypto), libsodium, zlib, libjpeg-turbo, and for drawing pages libpng,
# freetype and poppler 22.12 (its Qt 6 interface, Splash), all built with
# Debian 12's mingw-w64 (posix threads).
#
#   scripts/windows-sysroot.sh           unpack the ready sysroot when one lies
#                                        in ../shared/win64/ beside the repository,
#                                        else build it from Debian's sources
#   scripts/windows-sysroot.sh --build   build it from Debian's sources in any case
#   scripts/windows-sysroot.sh --ready   exit 0 when no build is needed (a ready
#                                        sysroot to unpack, or one laid out before)
#
# Building takes a while: about 8 minutes on 15 cores, qtbase most of it, and
# well over half an hour on 2. It needs root (apt-get source, deb-src entries).
# Environment: WIN64_ROOT (default build/win64 of this tree: src/, build/,
# logs/, stamps/), WIN64_SYSROOT (default $WIN64_ROOT/sysroot), JOBS (default:
# the cores, at most 8), FOLIDEX_WIN64_SHARED (the folder holding
# win64-sysroot.tar.zst, when it is somewhere else).
set -euo pipefail
tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROOT=${WIN64_ROOT:-$tree/build/win64}
PREFIX=${WIN64_SYSROOT:-$ROOT/sysroot}
SRC=$ROOT/src BUILD=$ROOT/build LOGS=$ROOT/logs STAMPS=$ROOT/stamps
TC=$tree/cmake/mingw64.cmake
cores=$(nproc)
JOBS=${JOBS:-$((cores < 8 ? cores : 8))}
TRIPLE=x86_64-w64-mingw32
stamp=$PREFIX/.folidex-sysroot
export WIN64_SYSROOT=$PREFIX

# The ready sysroot: ../shared/win64 beside this tree, or beside the main
# checkout when this tree is a git worktree of it.
shared_tarball() {
    local dirs=() d common
    [[ -n ${FOLIDEX_WIN64_SHARED:-} ]] && dirs+=("$FOLIDEX_WIN64_SHARED")
    dirs+=("$tree/../shared/win64")
    if common=$(git -C "$tree" rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
        dirs+=("$(dirname "$common")/../shared/win64")
    fi
    for d in "${dirs[@]}"; do
        if [[ -f $d/win64-sysroot.tar.zst ]]; then
            readlink -f "$d/win64-sysroot.tar.zst"
            return 0
        fi
    done
    return 1
}

unpack() {
    local tarball=$1 sum
    sum=$(sha256sum "$tarball" | cut -d' ' -f1)
    if [[ -f $stamp && $(cat "$stamp") == "tarball $sum" ]]; then
        echo "Windows sysroot: $PREFIX (unpacked before from $tarball)"
        return 0
    fi
    echo "Windows sysroot: unpacking $tarball into $PREFIX"
    rm -rf "$PREFIX"
    mkdir -p "$PREFIX"
    tar --zstd -xf "$tarball" -C "$PREFIX"
    echo "tarball $sum" >"$stamp"
}

# --- building from Debian's sources ------------------------------------------

# The same versions as the host Qt tools and as bookworm ships.
declare -A VERSION=(
    [zlib]=1:1.2.13.dfsg-1
    [libjpeg-turbo]=1:2.1.5-2
    [libsodium]=1.0.18-1+deb12u1
    [qpdf]=11.3.0-1+deb12u1
    [qt6-base]=6.4.2+dfsg-10
    [libpng1.6]=1.6.39-2+deb12u5
    [freetype]=2.12.1+dfsg-5+deb12u4
    [poppler]=22.12.0-2+deb12u2
)

cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" -DWIN64_SYSROOT="$PREFIX"
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX"
              -DCMAKE_INSTALL_LIBDIR:PATH=lib)

step_apt() {
    [[ $EUID -eq 0 ]] || { echo "apt-get needs root" >&2; return 1; }
    local f=/etc/apt/sources.list.d/bookworm-src.sources uri
    "$tree/scripts/setup.sh" windows
    if [[ ! -f $f ]]; then
        # Source packages from the archive the machine's bookworm packages
        # come from.
        uri=$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Target-Of: deb' | head -1)
        [[ -n $uri ]] || { echo "no bookworm archive in apt's sources" >&2; return 1; }
        printf '%s\n' "Types: deb-src" "URIs: ${uri%/}" "Suites: bookworm" "Components: main" \
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$f"
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        nasm perl pkgconf autoconf automake libtool make dpkg-dev xz-utils
}

# Source packages go to src/dl/PKG (download) and src/PKG (unpacked, Debian's
# patches applied).
step_sources() {
    local pkg dsc
    for pkg in zlib libjpeg-turbo libsodium qpdf qt6-base libpng1.6 freetype poppler; do
        [[ -d $SRC/$pkg ]] && continue
        rm -rf "$SRC/dl/$pkg" "$SRC/$pkg.tmp"; mkdir -p "$SRC/dl/$pkg"
        chown _apt "$SRC/dl/$pkg" 2>/dev/null || true
        (cd "$SRC/dl/$pkg" && apt-get source --download-only "$pkg=${VERSION[$pkg]}")
        dsc=$(ls "$SRC/dl/$pkg"/*.dsc)
        dpkg-source -x "$dsc" "$SRC/$pkg.tmp"
        mv "$SRC/$pkg.tmp" "$SRC/$pkg"
    done
}

step_zlib() {
    # Debian's zlib source lacks win32/ (its .rc file): skip the resource step.
    sed -i 's/^if(MINGW)$/if(FALSE)/; s/^endif(MINGW)$/endif()/' "$SRC/zlib/CMakeLists.txt"
    rm -rf "$BUILD/zlib"
    cmake -S "$SRC/zlib" -B "$BUILD/zlib" "${cmake_common[@]}" \
        -DINSTALL_PKGCONFIG_DIR="$PREFIX/lib/pkgconfig"
    cmake --build "$BUILD/zlib" -j"$JOBS"
    cmake --install "$BUILD/zlib"
    # The import library is libzlib.dll.a; the .pc file says -lz.
    sed -i 's/-lz$/-lzlib/' "$PREFIX/lib/pkgconfig/zlib.pc"
    rm -f "$PREFIX/lib/libzlibstatic.a"
}

step_libjpeg() {
    rm -rf "$BUILD/libjpeg"
    cmake -S "$SRC/libjpeg-turbo" -B "$BUILD/libjpeg" "${cmake_common[@]}" \
        -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
    cmake --build "$BUILD/libjpeg" -j"$JOBS"
    cmake --install "$BUILD/libjpeg"
}

step_libsodium() {
    (cd "$SRC/libsodium" && { [[ -x configure ]] || autoreconf -fi; })
    rm -rf "$BUILD/libsodium"; mkdir -p "$BUILD/libsodium"
    cd "$BUILD/libsodium"
    "$SRC/libsodium/configure" --host=$TRIPLE --prefix="$PREFIX" --libdir="$PREFIX/lib" \
        --disable-static --enable-shared CC=$TRIPLE-gcc-posix CFLAGS="-O2"
    make -j"$JOBS"
    make install
}

step_qpdf() {
    # Its configure checks link "Advapi32", but mingw's library is
    # libadvapi32.a and this file system minds letter case.
    sed -i 's/CMAKE_REQUIRED_LIBRARIES Advapi32)/CMAKE_REQUIRED_LIBRARIES advapi32)/' "$SRC/qpdf/CMakeLists.txt"
    rm -rf "$BUILD/qpdf"
    cmake -S "$SRC/qpdf" -B "$BUILD/qpdf" "${cmake_common[@]}" \
        -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON \
        -DBUILD_STATIC_LIBS=OFF -DBUILD_DOC=OFF -DINSTALL_MANUAL=OFF -DINSTALL_EXAMPLES=OFF
    # The library only: not qpdf's programs, tests, examples or fuzzers.
    cmake --build "$BUILD/qpdf" -j"$JOBS" --target libqpdf
    # Its "lib" component would copy the mingw runtime DLLs found from qpdf.exe
    # (not built); the runtime step installs them instead.
    mkdir -p "$BUILD/qpdf/qpdf/extra-dlls"
    # On Windows the DLL, its import library and the CMake files fall in the
    # "Unspecified" component.
    local c
    for c in lib dev Unspecified; do cmake --install "$BUILD/qpdf" --component $c; done
}

# Debian's qt6-base source lacks src/3rdparty/wintab, so the windows platform
# is built without tablet events.
step_qtbase() {
    rm -rf "$BUILD/qtbase"
    cmake -S "$SRC/qt6-base" -B "$BUILD/qtbase" "${cmake_common[@]}" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_BUILD_MANUAL_TESTS=OFF \
        -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON \
        -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_androiddeployqt=OFF \
        -DFEATURE_tabletevent=OFF \
        -DFEATURE_system_zlib=ON -DFEATURE_system_jpeg=ON -DFEATURE_system_png=OFF \
        -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    cmake --build "$BUILD/qtbase" -j"$JOBS"
    cmake --install "$BUILD/qtbase"
}

# libpng16.dll, which freetype and poppler use.
step_libpng() {
    rm -rf "$BUILD/libpng"
    cmake -S "$SRC/libpng1.6" -B "$BUILD/libpng" "${cmake_common[@]}" \
        -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
    cmake --build "$BUILD/libpng" -j"$JOBS"
    cmake --install "$BUILD/libpng"
}

# libfreetype.dll on zlib and libpng; without bzip2, brotli and harfbuzz.
step_freetype() {
    rm -rf "$BUILD/freetype"
    cmake -S "$SRC/freetype" -B "$BUILD/freetype" "${cmake_common[@]}" \
        -DBUILD_SHARED_LIBS=ON -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON \
        -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON
    cmake --build "$BUILD/freetype" -j"$JOBS"
    cmake --install "$BUILD/freetype"
}

# libpoppler and libpoppler-qt6 only: the Splash back end, Windows' own font
# lookup, JPEG through libjpeg; no colour management, OpenJPEG, TIFF, NSS,
# cairo, curl or boost, and none of poppler's programs or tests.
step_poppler() {
    rm -rf "$BUILD/poppler"
    cmake -S "$SRC/poppler" -B "$BUILD/poppler" "${cmake_common[@]}" \
        -DBUILD_SHARED_LIBS=ON \
        -DENABLE_QT6=ON -DENABLE_QT5=OFF -DENABLE_CPP=OFF -DENABLE_GLIB=OFF \
        -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_UTILS=OFF \
        -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF \
        -DBUILD_CPP_TESTS=OFF -DBUILD_MANUAL_TESTS=OFF \
        -DENABLE_LIBCURL=OFF -DENABLE_BOOST=OFF -DENABLE_CMS=none \
        -DENABLE_LIBOPENJPEG=none -DENABLE_DCTDECODER=libjpeg -DENABLE_ZLIB=ON \
        -DWITH_JPEG=ON -DWITH_PNG=ON -DWITH_TIFF=OFF -DWITH_NSS3=OFF -DWITH_Cairo=OFF \
        -DFONT_CONFIGURATION=win32 -DENABLE_UNSTABLE_API_ABI_HEADERS=OFF \
        -DRUN_GPERF_IF_PRESENT=OFF -DTESTDATADIR="$BUILD/poppler/no-testdata"
    cmake --build "$BUILD/poppler" -j"$JOBS"
    cmake --install "$BUILD/poppler"
}

# The mingw runtime DLLs the programs need, beside the others; then every DLL
# loses its symbol table (libstdc++-6.dll goes from 23 MB to 2 MB).
step_runtime() {
    local gccdir
    gccdir=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
    install -m644 "$gccdir/libstdc++-6.dll" "$gccdir/libgcc_s_seh-1.dll" \
        /usr/$TRIPLE/lib/libwinpthread-1.dll "$PREFIX/bin/"
    $TRIPLE-strip --strip-unneeded "$PREFIX"/bin/*.dll "$PREFIX"/plugins/*/*.dll
}

# .pc files find their prefix from where they lie, so the sysroot can move.
step_pcfix() {
    local pc
    for pc in "$PREFIX"/lib/pkgconfig/*.pc; do
        sed -i "s|^prefix=.*|prefix=\${pcfiledir}/../..|; s|$PREFIX|\${prefix}|g" "$pc"
    done
    # Qt 6.4 writes a cut generator expression into Qt6Platform.pc.
    sed -i 's|-D_UNICODE>$|-DUNICODE -D_UNICODE|' "$PREFIX/lib/pkgconfig/Qt6Platform.pc"
}

ALL=(apt sources zlib libjpeg libsodium qpdf qtbase libpng freetype poppler runtime pcfix)

run_step() {
    local name=$1 t0 rc
    if [[ -f $STAMPS/$name.done ]]; then
        echo "== $name: done before"
        return 0
    fi
    echo "== $name (log: $LOGS/$name.log)"
    t0=$(date +%s)
    set +e
    (set -e; "step_$name") >"$LOGS/$name.log" 2>&1
    rc=$?
    set -e
    if ((rc)); then
        echo "!! $name failed (exit $rc); the last lines of $LOGS/$name.log:" >&2
        tail -30 "$LOGS/$name.log" >&2
        exit 1
    fi
    touch "$STAMPS/$name.done"
    echo "   $name took $(($(date +%s) - t0)) s"
}

build_from_sources() {
    echo "Windows sysroot: building it from Debian's sources into $PREFIX (this takes a while)"
    mkdir -p "$SRC" "$BUILD" "$LOGS" "$STAMPS"
    # A sysroot unpacked before is not mixed with a built one.
    if [[ -f $stamp && $(cat "$stamp") != built ]]; then
        rm -rf "$PREFIX"
        rm -f "$STAMPS"/*.done
    fi
    mkdir -p "$PREFIX"
    local s
    for s in "${ALL[@]}"; do run_step "$s"; done
    echo built >"$stamp"
}

# Qt's translations of its own texts (buttons, standard dialogs) are plain
# data: Debian's serve the Windows build too.
add_translations() {
    mkdir -p "$PREFIX/translations"
    if compgen -G "/usr/share/qt6/translations/qtbase_*.qm" >/dev/null; then
        cp -u /usr/share/qt6/translations/qtbase_*.qm "$PREFIX/translations/"
    fi
}

case ${1:-} in
    --build) build_from_sources ;;
    --ready)
        shared_tarball >/dev/null || [[ -f $stamp ]]
        exit
        ;;
    "")
        if tarball=$(shared_tarball); then
            unpack "$tarball"
        elif [[ -f $stamp && $(cat "$stamp") == built ]]; then
            echo "Windows sysroot: $PREFIX (built before)"
        else
            build_from_sources
        fi
        ;;
    *) echo "usage: $0 [--build | --ready]" >&2; exit 2 ;;
esac
add_translations
