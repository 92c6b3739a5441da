#!/usr/bin/env bash
# Times tavirel-fade converting a 24-megapixel JPEG and PNG to BMP beside the
# bare library programs doing the same work, the whole fade job against the
# bare decode, peak memory, and a batch of 64 one-megapixel JPEGs.
# Usage: bench/readers.sh BUILD   (inputs are made once, kept in BUILD/bench-data)
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
bin=$build/bin
data=$build/bench-data
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cores=$(nproc)

for tool in hyperfine python3; do
  command -v $tool >/dev/null || { echo "readers.sh: $tool is needed" >&2; exit 1; }
done
for exe in make_photos bare_jpeg bare_spng bare_libpng; do
  [[ -x $bin/$exe ]] || { echo "readers.sh: $bin/$exe is missing (build with -DBUILD_BENCH=ON)" >&2; exit 1; }
done
fade=$bin/tavirel-fade
[[ -x $fade ]] || { echo "readers.sh: $fade is not built; only the bare programs are timed"; fade=; }
convert=$(command -v convert || true)
djpeg=$(command -v djpeg || true)

mkdir -p "$data/batch"
[[ -s $data/photo24.jpg ]] || "$bin/make_photos" jpeg 6000 4000 1 "$data/photo24.jpg"
[[ -s $data/photo24.png ]] || "$bin/make_photos" png 6000 4000 1 "$data/photo24.png"
for i in $(seq -w 0 63); do
  [[ -s $data/batch/p$i.jpg ]] || "$bin/make_photos" jpeg 1224 816 "$((10#$i + 2))" "$data/batch/p$i.jpg"
done

compare() { # name reference-name hyperfine-args...
  local name=$1 ref=$2
  shift 2
  echo "== $name"
  hyperfine --style basic --warmup 1 --min-runs 8 --export-json "$out/$name.json" "$@" >"$out/$name.log" ||
    { cat "$out/$name.log"; return 1; }
  "$(dirname "$0")/ratios.py" "$out/$name.json" "$ref"
}

jpg=$data/photo24.jpg png=$data/photo24.png
args=(-n bare_jpeg "$bin/bare_jpeg $jpg $out/b.bmp")
[[ -n $fade ]] && args+=(-n tavirel-fade "$fade -q -r 0 -o $out/t.bmp $jpg")
[[ -n $djpeg ]] && args+=(-n djpeg "$djpeg -bmp -dct int -outfile $out/d.bmp $jpg")
[[ -n $convert ]] && args+=(-n convert "$convert $jpg $out/c.bmp")
compare "jpeg-24mp-to-bmp" bare_jpeg "${args[@]}"

args=(-n bare_libpng "$bin/bare_libpng $png $out/b.bmp" -n bare_spng "$bin/bare_spng $png $out/s.bmp")
[[ -n $fade ]] && args+=(-n tavirel-fade "$fade -q -r 0 -o $out/t.bmp $png")
[[ -n $convert ]] && args+=(-n convert "$convert $png $out/c.bmp")
compare "png-24mp-to-bmp" bare_libpng "${args[@]}"

if [[ -n $fade ]]; then
  compare "jpeg-24mp-fade-100" bare_jpeg -n bare_jpeg "$bin/bare_jpeg $jpg $out/b.bmp" \
    -n tavirel-fade "$fade -q -w 100 -o $out/t.bmp $jpg"

  echo "== peak RSS (MiB)"
  for job in "bare_jpeg:$bin/bare_jpeg $jpg $out/b.bmp" "tavirel-fade -r 0:$fade -q -r 0 -o $out/t.bmp $jpg" \
             "tavirel-fade -w 100:$fade -q -w 100 -o $out/t.bmp $jpg" "tavirel-fade png -r 0:$fade -q -r 0 -o $out/t.bmp $png"; do
    kib=$(/usr/bin/time -f %M -o "$out/rss" ${job#*:} >/dev/null 2>&1; cat "$out/rss")
    awk -v name="${job%%:*}" -v kib="$kib" 'BEGIN { printf "  %-22s %6.1f\n", name, kib / 1024 }'
  done
fi

if [[ -n $fade && -n $convert ]]; then
  mkdir -p "$out/batch" "$out/batch-out"
  cp "$data"/batch/*.jpg "$out/batch/"
  compare "batch-64x1mp" convert \
    -n tavirel-fade "$fade -q -r 0 -j $cores -d $out/batch-out $out/batch/*.jpg" \
    -n convert "cd $out/batch && ls *.jpg | xargs -P$cores -I{} $convert {} {}.bmp"
fi
