#!/usr/bin/env bash
# Installs what building, running and testing Folidex needs on Debian 12,
# skipping what is already there. Runs apt-get as root, or through sudo.
#   setup.sh            the Linux build
#   setup.sh windows    also the Windows cross build, wine and the installer maker
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n qt6-gtk-platformtheme
    libqpdf-dev libsodium-dev libgoogle-perftools-dev libdeflate-dev
    qpdf poppler-utils libpoppler-cpp-dev libpoppler-qt6-dev xvfb xauth fonts-dejavu-core
    clang-14 libclang-rt-14-dev
)
if [ "${1:-}" = windows ]; then
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
        wine wine64 fonts-wine fonts-liberation zstd nsis zip unzip x11-apps x11-utils imagemagick texlive-pictures-doc
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
