#!/usr/bin/env bash
# Draws the program's icon set and the About logo with ImageMagick.
# The motif is the program's own: a landscape whose edges fade to white.
# Usage: resources/make-images.sh   (rewrites the PNGs beside this script)
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# landscape SIZE BAND OUT: the faded picture, SIZE x SIZE, fade band BAND px.
landscape() {
  local size=$1 band=$2 out=$3
  local s; s=$(awk -v n="$size" 'BEGIN { print n / 208 }')
  convert -size "${size}x${size}" gradient:'#2f6fb8-#8fc3ea' \
    -fill '#ffd23f' -draw "scale $s,$s circle 144,60 144,90" \
    -fill '#3f8f4a' -draw "scale $s,$s polygon 0,152 60,88 100,126 136,94 208,160 208,208 0,208" \
    -fill '#2c6e36' -draw "scale $s,$s path 'M0 180 Q76 146 208 182 L208 208 L0 208 Z'" \
    "$tmp/plain.png"
  convert -size "${size}x${size}" xc: \
    -fx "min(1, min(min(i, w-1-i), min(j, h-1-j)) / $band)" "$tmp/mask.png"
  convert "$tmp/plain.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite \
    -background white -compose Over -flatten "$out"
}

landscape 208 44 "$tmp/icon-picture.png"
convert "$tmp/icon-picture.png" -fill none -stroke white -strokewidth 3 \
  -draw 'stroke-dasharray 8 6 rectangle 44,44 164,164' "$tmp/icon-picture.png"
convert -size 256x256 xc:none -fill '#3a3f47' -draw 'roundrectangle 8,8 247,247 28,28' \
  "$tmp/icon-picture.png" -geometry +24+24 -composite -strip -depth 8 -define png:color-type=6 tavirel.png

for size in 16 22 24 32 48 64 128; do
  convert tavirel.png -filter Lanczos -resize "${size}x${size}" -strip -depth 8 \
    -define png:color-type=6 "icons/tavirel-$size.png"
done
cp tavirel.png icons/tavirel-256.png

landscape 100 22 "$tmp/logo.png"
convert "$tmp/logo.png" -strip -depth 8 -define png:color-type=2 logo.png
