#!/usr/bin/env bash
# Times tavirel-fade writing a 24-megapixel photo-like picture as PNG and as
# JPEG beside the bare library programs with the same settings (libpng and
# libspng for PNG, libjpeg-turbo for JPEG), BMP in, in /dev/shm. The bare
# programs read the BMP with one fread, so the times differ by the tool's
# own reading and writing alone; their files must match the tool's byte for
# byte, which shows that the settings are the same.
# Usage: bench/writers.sh BUILD   (the input is made once, kept in BUILD/bench-data)
set -euo pipefail
me=writers.sh
source "$(dirname "$0")/common.bash"
need_tools hyperfine python3
need_programs make_photos tavirel-fade bare_write_libpng bare_write_spng bare_write_jpeg

[[ -s $data/photo24.png ]] || "$bin/make_photos" png 6000 4000 1 "$data/photo24.png"
bmp=$out/photo24.bmp
"$fade" -q -r 0 -o "$bmp" "$data/photo24.png"

"$bin/bare_write_libpng" "$bmp" "$out/b.png"
"$bin/bare_write_spng" "$bmp" "$out/s.png"
"$bin/bare_write_jpeg" "$bmp" "$out/b.jpg"
"$fade" -q -r 0 -f png -o "$out/t.png" "$bmp"
"$fade" -q -r 0 -f jpeg -o "$out/t.jpg" "$bmp"
cmp -s "$out/b.png" "$out/t.png" || echo "$me: the tool's PNG differs from bare_write_libpng's" >&2
cmp -s "$out/b.jpg" "$out/t.jpg" || echo "$me: the tool's JPEG differs from bare_write_jpeg's" >&2
echo "  sizes: PNG $(stat -c %s "$out/t.png") bytes, libspng's $(stat -c %s "$out/s.png"); JPEG $(stat -c %s "$out/t.jpg")"

WARMUP=1 HYPERFINE_ARGS=-N compare "png-write-24mp" bare_write_libpng \
  -n bare_write_libpng "$bin/bare_write_libpng $bmp $out/b.png" \
  -n bare_write_spng "$bin/bare_write_spng $bmp $out/s.png" \
  -n tavirel-fade "$fade -q -r 0 -f png -o $out/t.png $bmp"

WARMUP=1 HYPERFINE_ARGS=-N compare "jpeg-write-24mp" bare_write_jpeg \
  -n bare_write_jpeg "$bin/bare_write_jpeg $bmp $out/b.jpg" \
  -n tavirel-fade "$fade -q -r 0 -f jpeg -o $out/t.jpg $bmp" \
  -n "tavirel-fade bmp" "$fade -q -r 0 -o $out/t.bmp $bmp"
