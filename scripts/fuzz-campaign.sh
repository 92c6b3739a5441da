#!/usr/bin/env bash
# Usage: scripts/fuzz-campaign.sh [BUILD] [PLATEAU_MINUTES] [MAX_MINUTES]
# The long fuzzing run behind fuzz/corpus/: every target side by side, one
# worker each, seeded from the project's own fixtures and its corpus (never
# from the shared suites, whose files must not reach the repository, not
# even mutated). A target stops once its coverage has not grown for
# PLATEAU_MINUTES (30) or after MAX_MINUTES (120); its corpus is then merged
# and minimised into fuzz/corpus/NAME, and each crash is copied into
# tests/data/regress/. Prints executions, coverage and findings per target.
set -euo pipefail
build=${1:-build-fuzz}
plateau=$((${2:-30} * 60))
limit=$((${3:-120} * 60))
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/$build/campaign
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan-suppressions.txt

make -C "$root" fuzz >/dev/null

declare -A pid fixtures=([bmp]=bmp [jpeg]=jpeg [png]=png [gif]=gif [metafile]=metafile)
names=()
for exe in "$root/$build"/bin/fuzz_*; do
  name=${exe##*/fuzz_}
  # TARGETS="png gif" runs only those.
  [[ -z ${TARGETS:-} || " $TARGETS " == *" $name "* ]] || continue
  names+=("$name")
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts" "$root/fuzz/corpus/$name"
  seeds=("$root/fuzz/corpus/$name" "$root/tests/data/regress")
  [[ -n ${fixtures[$name]:-} ]] && seeds+=("$root/tests/data/${fixtures[$name]}")
  "$exe" -max_total_time="$limit" -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=2600 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
    "$work/$name/corpus" "${seeds[@]}" >"$work/$name/log" 2>&1 &
  pid[$name]=$!
done

coverage() { grep -o 'cov: [0-9]*' "$work/$1/log" | tail -n1 | grep -o '[0-9]*' || echo 0; }

declare -A best since
start=$(date +%s)
for name in "${names[@]}"; do best[$name]=0 since[$name]=$start; done
while :; do
  running=0
  now=$(date +%s)
  for name in "${names[@]}"; do
    kill -0 "${pid[$name]}" 2>/dev/null || continue
    running=1
    cov=$(coverage "$name")
    if ((cov > best[$name])); then best[$name]=$cov since[$name]=$now; fi
    # libFuzzer prints its final statistics on SIGINT.
    ((now - since[$name] >= plateau)) && kill -INT "${pid[$name]}" 2>/dev/null || true
  done
  ((running)) || break
  sleep 60
done

printf '%-14s %12s %8s %8s %s\n' target executions coverage corpus findings
for name in "${names[@]}"; do
  exe=$root/$build/bin/fuzz_$name
  merged=$work/$name/merged
  rm -rf "$merged" && mkdir -p "$merged"
  "$exe" -merge=1 -max_len=65536 "$merged" "$root/fuzz/corpus/$name" "$work/$name/corpus" >"$work/$name/merge.log" 2>&1
  rm -rf "$root/fuzz/corpus/$name" && mv "$merged" "$root/fuzz/corpus/$name"
  findings=0
  for crash in "$work/$name/artifacts"/*; do
    [[ -f $crash ]] || continue
    cp "$crash" "$root/tests/data/regress/fuzz-$name-${crash##*/}"
    findings=$((findings + 1))
  done
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || echo '?')
  printf '%-14s %12s %8s %8s %s\n' "fuzz_$name" "$runs" "$(coverage "$name")" \
    "$(ls "$root/fuzz/corpus/$name" | wc -l)" "$findings"
done
