#!/usr/bin/env bash
# Times tavirel-fade converting three 24-megapixel PNGs (RGB, 8-bit palette,
# RGBA) to BMP beside the bare libpng and libspng programs (and ImageMagick
# for RGB, where installed), one hyperfine run per picture, each median
# against the faster bare program's; checks the tool's BMP (against the bare
# programs' for the opaque pictures, against the tool's own libpng path,
# through an interlaced copy, for RGBA); then peak memory.
# Usage: bench/png.sh BUILD   (inputs are made once, kept in BUILD/bench-data)
set -euo pipefail
me=png.sh
source "$(dirname "$0")/common.bash"
need_tools hyperfine python3
need_programs make_photos bare_libpng bare_spng tavirel-fade
convert=$(command -v convert || true)

[[ -s $data/photo24.png ]] || "$bin/make_photos" png 6000 4000 1 "$data/photo24.png"
[[ -s $data/photo24-palette.png ]] || "$bin/make_photos" png-palette 6000 4000 1 "$data/photo24-palette.png"
[[ -s $data/photo24-rgba.png ]] || "$bin/make_photos" png-rgba 6000 4000 1 "$data/photo24-rgba.png"
[[ -s $data/photo24-rgba-adam7.png ]] ||
  "$bin/make_photos" png-rgba 6000 4000 1 "$data/photo24-rgba-adam7.png" adam7

picture() { [[ $1 == rgb ]] && echo "$data/photo24.png" || echo "$data/photo24-$1.png"; }

for kind in rgb palette rgba; do
  png=$(picture $kind)
  args=(-n bare_libpng "$bin/bare_libpng $png $out/b.bmp" -n bare_spng "$bin/bare_spng $png $out/s.bmp"
        -n tavirel-fade "$fade -q -r 0 -o $out/t.bmp $png")
  [[ $kind == rgb && -n $convert ]] && args+=(-n convert "$convert $png $out/c.bmp")
  RUNS=15 HYPERFINE_ARGS=-N compare "png-24mp-$kind-to-bmp" bare "${args[@]}"
  if [[ $kind == rgba ]]; then
    # The bare programs drop alpha; the interlaced copy goes through libpng.
    "$fade" -q -r 0 -o "$out/i.bmp" "$data/photo24-rgba-adam7.png"
    cmp -s "$out/t.bmp" "$out/i.bmp" || { echo "$me: the RGBA BMP differs from libpng's path" >&2; exit 1; }
    echo "  the tool's BMP equals its libpng path's (interlaced copy)"
  else
    cmp -s "$out/t.bmp" "$out/b.bmp" || { echo "$me: the $kind BMP differs from bare_libpng's" >&2; exit 1; }
    cmp -s "$out/t.bmp" "$out/s.bmp" || { echo "$me: the $kind BMP differs from bare_spng's" >&2; exit 1; }
    echo "  the tool's BMP equals both bare programs'"
  fi
done

echo "== peak RSS (MiB)"
for kind in rgb palette rgba; do
  png=$(picture $kind)
  peak_rss "$kind bare_libpng" "$bin/bare_libpng" "$png" "$out/b.bmp"
  peak_rss "$kind bare_spng" "$bin/bare_spng" "$png" "$out/s.bmp"
  peak_rss "$kind tavirel-fade -r 0" "$fade" -q -r 0 -o "$out/t.bmp" "$png"
done
