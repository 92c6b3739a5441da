#!/usr/bin/env bash
# tavirel-fade -r 0 on a 24-megapixel BMP beside cp of the same file, and the
# peak memory of that conversion beside the 72 MB image it holds.
# Usage: core.sh BUILD
set -euo pipefail
build=$(cd "${1:?usage: core.sh BUILD}" && pwd)
tool=$build/bin/tavirel-fade
command -v hyperfine >/dev/null || { echo "core.sh: hyperfine is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "core.sh: /usr/bin/time is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

base=/dev/shm
[[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/tavirel-core.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 6000 x 4000 at 24 bits: rows of 18000 bytes need no padding, 72000000 bytes.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'BM'; le32 72000054; le32 0; le32 54
  le32 40; le32 6000; le32 4000; printf '\x01\x00\x18\x00'; le32 0; le32 72000000
  le32 0; le32 0; le32 0; le32 0
  head -c 72000000 /dev/urandom
} >"$work/in.bmp"

"$tool" -q -r 0 -o "$work/check.bmp" "$work/in.bmp"
cmp -s "$work/in.bmp" "$work/check.bmp" || echo "core.sh: -r 0 did not reproduce the input" >&2

hyperfine -N -w 3 -r 20 \
  "$tool -q -r 0 -o $work/out.bmp $work/in.bmp" \
  "cp $work/in.bmp $work/cp.bmp" \
  "$tool -q -w 100 -o $work/faded.bmp $work/in.bmp"

for args in "-r 0" "-w 100"; do
  kb=$(/usr/bin/time -f %M "$tool" -q $args -o "$work/out.bmp" "$work/in.bmp" 2>&1 >/dev/null | tail -1)
  echo "peak RSS of tavirel-fade $args on 24 MP: $kb KiB (image 70313 KiB, limit 1.25x = 87891 KiB)"
done
