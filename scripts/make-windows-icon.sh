#!/usr/bin/env bash
# Remakes app/icons/folidex.ico, the Windows program icon, from the shapes of
# app/icons/folidex.svg (drawn with ImageMagick, which reads no SVG here) at
# 16 to 256 pixels. Run it after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
    # The SVG's 64-unit canvas, drawn at 4x and scaled down for each size.
    convert -size 256x256 xc:none -stroke '#2b5797' -strokewidth 12 \
        -fill '#ffffff' -draw 'roundrectangle 40,24 176,200 12,12' \
        -fill '#e8f0fb' -draw 'roundrectangle 80,56 216,232 12,12' \
        -fill none -draw 'stroke-linecap round line 108,112 188,112 line 108,144 188,144 line 108,176 160,176' \
        -resize "${s}x${s}" -depth 8 "PNG32:$work/$s.png"
done
convert $(printf "$work/%s.png " "${sizes[@]}") app/icons/folidex.ico
identify app/icons/folidex.ico
