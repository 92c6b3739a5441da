#!/usr/bin/env bash
# Times tavirel-fade converting three 24-megapixel PNGs (RGB, 8-bit palette,
# RGBA) to BMP beside the bare libpng and libspng programs, one hyperfine run
# per picture, with each median's ratio to the faster bare program's; checks
# the tool's BMP (against the bare programs' for the opaque pictures, against
# the tool's own libpng path, through an interlaced copy, for RGBA); then
# peak memory.
# Usage: bench/png.sh BUILD   (inputs are made once, kept in BUILD/bench-data)
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
bin=$build/bin
data=$build/bench-data
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for tool in hyperfine python3; do
  command -v $tool >/dev/null || { echo "png.sh: $tool is needed" >&2; exit 1; }
done
for exe in make_photos bare_libpng bare_spng tavirel-fade; do
  [[ -x $bin/$exe ]] || { echo "png.sh: $bin/$exe is missing (build with -DBUILD_BENCH=ON)" >&2; exit 1; }
done
fade=$bin/tavirel-fade

mkdir -p "$data"
[[ -s $data/photo24.png ]] || "$bin/make_photos" png 6000 4000 1 "$data/photo24.png"
[[ -s $data/photo24-palette.png ]] || "$bin/make_photos" png-palette 6000 4000 1 "$data/photo24-palette.png"
[[ -s $data/photo24-rgba.png ]] || "$bin/make_photos" png-rgba 6000 4000 1 "$data/photo24-rgba.png"
[[ -s $data/photo24-rgba-adam7.png ]] ||
  "$bin/make_photos" png-rgba 6000 4000 1 "$data/photo24-rgba-adam7.png" adam7

# Medians, and each one's ratio to the faster of the bare programs.
medians() { # results.json
  python3 - "$1" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
anchor = min(r["median"] for r in results if r["command"].startswith("bare_"))
for r in results:
    print(f"  {r['command']:<14} median {r['median'] * 1000:7.1f} ms  (mean {r['mean'] * 1000:7.1f} ± {r['stddev'] * 1000:5.1f})"
          f"  {r['median'] / anchor:5.2f}x the faster bare")
EOF
}

for kind in rgb palette rgba; do
  png=$data/photo24.png
  [[ $kind == rgb ]] || png=$data/photo24-$kind.png
  name=png-24mp-$kind-to-bmp
  echo "== $name"
  hyperfine --style basic --warmup 2 --min-runs 15 --export-json "$out/$name.json" \
    -n bare_libpng "$bin/bare_libpng $png $out/b.bmp" \
    -n bare_spng "$bin/bare_spng $png $out/s.bmp" \
    -n tavirel-fade "$fade -q -r 0 -o $out/t.bmp $png" >"$out/$name.log" ||
    { cat "$out/$name.log"; exit 1; }
  medians "$out/$name.json"
  if [[ $kind == rgba ]]; then
    # The bare programs drop alpha; the interlaced copy goes through libpng.
    "$fade" -q -r 0 -o "$out/i.bmp" "$data/photo24-rgba-adam7.png"
    cmp -s "$out/t.bmp" "$out/i.bmp" || { echo "png.sh: the RGBA BMP differs from libpng's path" >&2; exit 1; }
    echo "  the tool's BMP equals its libpng path's (interlaced copy)"
  else
    cmp -s "$out/t.bmp" "$out/b.bmp" || { echo "png.sh: the $kind BMP differs from bare_libpng's" >&2; exit 1; }
    cmp -s "$out/t.bmp" "$out/s.bmp" || { echo "png.sh: the $kind BMP differs from bare_spng's" >&2; exit 1; }
    echo "  the tool's BMP equals both bare programs'"
  fi
done

echo "== peak RSS (MiB)"
for kind in rgb palette rgba; do
  png=$data/photo24.png
  [[ $kind == rgb ]] || png=$data/photo24-$kind.png
  for job in "bare_libpng:$bin/bare_libpng $png $out/b.bmp" "bare_spng:$bin/bare_spng $png $out/s.bmp" \
             "tavirel-fade -r 0:$fade -q -r 0 -o $out/t.bmp $png"; do
    kib=$(/usr/bin/time -f %M -o "$out/rss" ${job#*:} >/dev/null 2>&1; cat "$out/rss")
    awk -v name="$kind ${job%%:*}" -v kib="$kib" 'BEGIN { printf "  %-26s %6.1f\n", name, kib / 1024 }'
  done
done
