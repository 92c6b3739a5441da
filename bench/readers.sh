#!/usr/bin/env bash
# Times tavirel-fade converting a 24-megapixel JPEG to BMP beside the bare
# library program doing the same work (and djpeg and ImageMagick where
# installed), the whole fade job against the bare decode, peak memory, and a
# batch of 64 one-megapixel JPEGs on every core beside xargs -P convert and
# beside the ideal: the same batch on one core, divided by the cores.
# Usage: bench/readers.sh BUILD   (inputs are made once, kept in BUILD/bench-data)
set -euo pipefail
me=readers.sh
source "$(dirname "$0")/common.bash"
need_tools hyperfine python3
need_programs make_photos bare_jpeg tavirel-fade
cores=$(nproc)
convert=$(command -v convert || true)
djpeg=$(command -v djpeg || true)

mkdir -p "$data/batch"
[[ -s $data/photo24.jpg ]] || "$bin/make_photos" jpeg 6000 4000 1 "$data/photo24.jpg"
for i in $(seq -w 0 63); do
  [[ -s $data/batch/p$i.jpg ]] || "$bin/make_photos" jpeg 1224 816 "$((10#$i + 2))" "$data/batch/p$i.jpg"
done

jpg=$data/photo24.jpg
args=(-n bare_jpeg "$bin/bare_jpeg $jpg $out/b.bmp" -n tavirel-fade "$fade -q -r 0 -o $out/t.bmp $jpg")
[[ -n $djpeg ]] && args+=(-n djpeg "$djpeg -bmp -dct int -outfile $out/d.bmp $jpg")
[[ -n $convert ]] && args+=(-n convert "$convert $jpg $out/c.bmp")
HYPERFINE_ARGS=-N compare "jpeg-24mp-to-bmp" bare_jpeg "${args[@]}"

HYPERFINE_ARGS=-N compare "jpeg-24mp-fade-100" bare_jpeg -n bare_jpeg "$bin/bare_jpeg $jpg $out/b.bmp" \
  -n tavirel-fade "$fade -q -w 100 -o $out/t.bmp $jpg"

echo "== peak RSS (MiB)"
peak_rss "bare_jpeg" "$bin/bare_jpeg" "$jpg" "$out/b.bmp"
peak_rss "tavirel-fade -r 0" "$fade" -q -r 0 -o "$out/t.bmp" "$jpg"
peak_rss "tavirel-fade -w 100" "$fade" -q -w 100 -o "$out/t.bmp" "$jpg"

if [[ -n $convert ]]; then
  mkdir -p "$out/batch" "$out/batch-out" "$out/batch-one"
  cp "$data"/batch/*.jpg "$out/batch/"
  compare "batch-64x1mp" convert \
    -n tavirel-fade "$fade -q -r 0 -j $cores -d $out/batch-out $out/batch/*.jpg" \
    -n "tavirel-fade -j 1" "$fade -q -r 0 -j 1 -d $out/batch-one $out/batch/*.jpg" \
    -n convert "cd $out/batch && ls *.jpg | xargs -P$cores -I{} $convert {} {}.bmp"
  python3 - "$out/batch-64x1mp.json" "$cores" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ideal = results["tavirel-fade -j 1"] / int(sys.argv[2])
print(f"  ideal (-j 1 / {sys.argv[2]} cores) {ideal * 1000:6.1f} ms: tavirel-fade at {results['tavirel-fade'] / ideal:4.2f}x the ideal")
PY
fi
