#!/usr/bin/env bash
# Runs the README's "Many machines" recipes on small BMPs and checks that each
# output is the BMP a direct tavirel-fade run writes.
#   many_machines.sh parallel|array TAVIREL_FADE
# Exits 77 (skipped) where GNU parallel is missing.
set -euo pipefail

mode=$1
fade=$(realpath "$2")
if [[ $mode == parallel ]] && ! command -v parallel > /dev/null; then
  echo "skipped: GNU parallel is not installed (Debian package parallel)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/pictures" "$work/direct"
ln -s "$fade" "$work/bin/tavirel-fade"
export PATH="$work/bin:$PATH"
cd "$work"

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
rowBytes() { echo $((($1 * 3 + 3) / 4 * 4)); }

# A white 24-bit bottom-up BMP of W x H pixels.
whiteBmp() {
  local w=$1 h=$2 row pad y x
  row=$(rowBytes "$w")
  pad=$((row - w * 3))
  {
    printf 'BM'; le32 $((54 + row * h)); le32 0; le32 54
    le32 40; le32 "$w"; le32 "$h"; le16 1; le16 24; le32 0; le32 $((row * h)); le32 2835; le32 2835; le32 0; le32 0
    for ((y = 0; y < h; ++y)); do
      for ((x = 0; x < w; ++x)); do printf '\xff\xff\xff'; done
      for ((x = 0; x < pad; ++x)); do printf '\x00'; done
    done
  }
}

u32At() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
u16At() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }

sizes=("3 2" "5 4" "12 7")
for size in "${sizes[@]}"; do
  read -r w h <<< "$size"
  whiteBmp "$w" "$h" > "pictures/p${w}x${h}.bmp"
done
options=(-w 2 -c 000000)
for size in "${sizes[@]}"; do
  read -r w h <<< "$size"
  tavirel-fade "${options[@]}" -o "direct/p${w}x${h}.bmp" "pictures/p${w}x${h}.bmp"
done

case $mode in
parallel)
  # The README's line with the local host as the one ssh login; parallel runs
  # its jobs here, so the transfers do nothing and the outputs land in place.
  parallel --sshlogin : --transferfile {} --return {/.}.bmp --cleanup \
    tavirel-fade -j 1 "${options[@]}" -o {/.}.bmp {} ::: pictures/*.bmp
  outputs=.
  ;;
array)
  # The README's job script, run once for each task of a two-task array.
  ls pictures/*.bmp > list.txt
  mkdir faded
  for task in 0 1; do
    SLURM_ARRAY_TASK_COUNT=2 SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 sh -c '
      awk -v n="$SLURM_ARRAY_TASK_COUNT" -v k="$SLURM_ARRAY_TASK_ID" "NR % n == k" list.txt |
        xargs -r -d "\n" tavirel-fade -q -j "$SLURM_CPUS_PER_TASK" '"${options[*]}"' -d faded'
  done
  outputs=faded
  ;;
*)
  echo "many_machines.sh: unknown mode '$mode'" >&2
  exit 2
  ;;
esac

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for size in "${sizes[@]}"; do
  read -r w h <<< "$size"
  name=p${w}x${h}.bmp
  out=$outputs/$name
  [[ -f pictures/$name ]] || fail "the input $name is gone"
  if [[ ! -f $out ]]; then
    fail "$out was not written"
    continue
  fi
  [[ $(head -c 2 "$out") == BM ]] || fail "$out does not start with BM"
  expected=$((54 + $(rowBytes "$w") * h))
  [[ $(stat -c %s "$out") == "$expected" ]] || fail "$out has $(stat -c %s "$out") bytes, not $expected"
  [[ $(u32At "$out" 2) == "$expected" ]] || fail "$out: the header's file size is $(u32At "$out" 2)"
  [[ $(u32At "$out" 18) == "$w" && $(u32At "$out" 22) == "$h" ]] ||
    fail "$out is $(u32At "$out" 18) x $(u32At "$out" 22), not $w x $h"
  [[ $(u16At "$out" 28) == 24 ]] || fail "$out has $(u16At "$out" 28) bits per pixel"
  [[ $(od -An -tx1 -j54 -N3 "$out" | tr -d ' ') != ffffff ]] || fail "$out: the corner pixel is still white"
  cmp -s "$out" "direct/$name" || fail "$out differs from a direct run's output"
done
extra=$(find "$outputs" -maxdepth 1 -name '*.bmp' | wc -l)
[[ $extra == "${#sizes[@]}" ]] || fail "$outputs holds $extra BMP files, not ${#sizes[@]}"
((failures == 0)) || exit 1
echo "$mode recipe: ${#sizes[@]} pictures faded as a direct run fades them"
