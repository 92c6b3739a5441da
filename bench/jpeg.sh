#!/usr/bin/env bash
# Times tavirel-fade converting two 24-megapixel JPEGs to BMP beside the bare
# libjpeg-turbo program: one with a restart marker every MCU row (decoded in
# parallel strips) and a greyscale one (dithered to 236 levels beside the
# decoder), then peak memory. A single INPUT may use every core; the rows
# "1 thread" give the tool a second, 8 x 8 INPUT, which keeps each picture
# to one thread as any batch of several does, at the cost of that tiny file.
# Usage: bench/jpeg.sh BUILD   (inputs are made once, kept in BUILD/bench-data)
set -euo pipefail
me=jpeg.sh
source "$(dirname "$0")/common.bash"
need_tools hyperfine python3 djpeg cjpeg
need_programs make_photos bare_jpeg tavirel-fade

[[ -s $data/photo24.jpg ]] || "$bin/make_photos" jpeg 6000 4000 1 "$data/photo24.jpg"
if [[ ! -s $data/photo24-restart.jpg || ! -s $data/grey24.jpg ]]; then
  djpeg -dct int -bmp -outfile "$out/photo24.bmp" "$data/photo24.jpg"
  cjpeg -quality 90 -restart 1 -outfile "$data/photo24-restart.jpg" "$out/photo24.bmp"
  cjpeg -quality 90 -grayscale -outfile "$data/grey24.jpg" "$out/photo24.bmp"
  rm -f "$out/photo24.bmp"
fi
[[ -s $data/tiny.jpg ]] || "$bin/make_photos" jpeg 8 8 1 "$data/tiny.jpg"

for kind in restart grey; do
  jpg=$data/photo24-restart.jpg
  [[ $kind == grey ]] && jpg=$data/grey24.jpg
  mkdir -p "$out/one"
  RUNS=15 HYPERFINE_ARGS=-N compare "jpeg-24mp-$kind-to-bmp" bare_jpeg \
    -n bare_jpeg "$bin/bare_jpeg $jpg $out/b.bmp" \
    -n tavirel-fade "$fade -q -r 0 -o $out/t.bmp $jpg" \
    -n "tavirel-fade 1 thread" "$fade -q -r 0 -j 1 -d $out/one $jpg $data/tiny.jpg"
  cmp -s "$out/t.bmp" "$out/one/$(basename "$jpg" .jpg).bmp" ||
    { echo "$me: the tool's BMPs of $jpg differ between thread counts" >&2; exit 1; }
done

echo "== peak RSS (MiB)"
peak_rss "bare_jpeg restart" "$bin/bare_jpeg" "$data/photo24-restart.jpg" "$out/b.bmp"
peak_rss "tavirel-fade -w 100 restart" "$fade" -q -w 100 -o "$out/t.bmp" "$data/photo24-restart.jpg"
peak_rss "tavirel-fade -w 100 grey" "$fade" -q -w 100 -o "$out/t.bmp" "$data/grey24.jpg"
