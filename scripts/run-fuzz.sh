#!/usr/bin/env bash
# Builds the fuzz targets and runs them side by side for SECONDS each, seeded
# from the fixtures, the corpora of fuzz/corpus and, where present, the shared
# test suites. Fails if any target finds a crash; the crashing input is left
# in the fuzz build folder.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
suites=$root/../shared/testdata

make -C "$root" fuzz

declare -A seeds=(
  [bmp]="bmp bmpsuite bmp-extra"
  [ico]="ico ico"
  [png]="png pngsuite"
  [jpeg]="jpeg jpeg"
  [gif]="gif gif"
  [metafile]="metafile metafile"
)

# The metafile target's fonts keep caches for the whole process.
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}

pids=() names=()
for exe in "$root/$build"/bin/fuzz_*; do
  [[ -x $exe ]] || continue
  name=${exe##*/fuzz_}
  work=$root/$build/fuzz-work/$name
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  dirs=()
  read -r fixtures suite_dirs <<<"${seeds[$name]:-$name}"
  [[ -d $root/tests/data/$fixtures ]] && dirs+=("$root/tests/data/$fixtures")
  [[ -d $root/tests/data/regress ]] && dirs+=("$root/tests/data/regress")
  [[ -d $root/fuzz/corpus/$name ]] && dirs+=("$root/fuzz/corpus/$name")
  for s in $suite_dirs; do [[ -d $suites/$s ]] && dirs+=("$suites/$s"); done
  echo "fuzz_$name: ${seconds}s, seeds: ${dirs[*]:-none}"
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=2600 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "${dirs[@]}" >"$work/log" 2>&1 &
  pids+=($!) names+=("$name")
done
((${#pids[@]})) || { echo "run-fuzz: no fuzz targets in $build/bin" >&2; exit 1; }

failed=0
for k in "${!pids[@]}"; do
  if wait "${pids[$k]}"; then
    echo "fuzz_${names[$k]}: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$root/$build/fuzz-work/${names[$k]}/log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz_${names[$k]}: FAILED; log and inputs in $build/fuzz-work/${names[$k]}" >&2
    tail -n 40 "$root/$build/fuzz-work/${names[$k]}/log" >&2
    failed=1
  fi
done
exit $failed
