#!/usr/bin/env bash
# Runs every benchmark of a bench build: the Google Benchmark programs, then
# each bench/*.sh script (hyperfine comparisons) with the build folder.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for exe in "$build"/bin/bench_*; do
  [[ -x $exe ]] || continue
  echo "== ${exe##*/}"
  "$exe" --benchmark_min_time=0.5
done
for script in "$here"/*.sh; do
  [[ $script == "$here/run.sh" ]] && continue
  echo "== ${script##*/}"
  bash "$script" "$build"
done
