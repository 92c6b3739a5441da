#!/usr/bin/env bash
# tavirel-fade -r 0 on a 24-megapixel BMP beside cp of the same file, and the
# peak memory of that conversion beside the 72 MB image it holds.
# Usage: core.sh BUILD
set -euo pipefail
me=core.sh
source "$(dirname "$0")/common.bash"
need_tools hyperfine python3
need_programs tavirel-fade
[[ -x /usr/bin/time ]] || { echo "$me: /usr/bin/time is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

# 6000 x 4000 at 24 bits: rows of 18000 bytes need no padding, 72000000 bytes.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'BM'; le32 72000054; le32 0; le32 54
  le32 40; le32 6000; le32 4000; printf '\x01\x00\x18\x00'; le32 0; le32 72000000
  le32 0; le32 0; le32 0; le32 0
  head -c 72000000 /dev/urandom
} >"$out/in.bmp"

"$fade" -q -r 0 -o "$out/check.bmp" "$out/in.bmp"
cmp -s "$out/in.bmp" "$out/check.bmp" || echo "$me: -r 0 did not reproduce the input" >&2

WARMUP=3 RUNS=20 HYPERFINE_ARGS=-N compare "bmp-24mp-to-bmp" cp \
  -n tavirel-fade "$fade -q -r 0 -o $out/out.bmp $out/in.bmp" \
  -n cp "cp $out/in.bmp $out/cp.bmp" \
  -n "tavirel-fade -w 100" "$fade -q -w 100 -o $out/faded.bmp $out/in.bmp"

echo "== peak RSS (MiB; the image is 68.7 MiB, the limit 1.25 times that, 85.8 MiB)"
peak_rss "tavirel-fade -r 0" "$fade" -q -r 0 -o "$out/out.bmp" "$out/in.bmp"
peak_rss "tavirel-fade -w 100" "$fade" -q -w 100 -o "$out/out.bmp" "$out/in.bmp"
