# Sourced by the bench scripts with the bench build folder as $1 (set `me`,
# the script's name for messages, first). Sets bin and data (the build's
# programs and the inputs made once and kept there) and out (a scratch folder
# in /dev/shm, removed at the end), and gives the checks and timings the
# scripts share.
build=$(cd "${1:-build-bench}" && pwd)
bin=$build/bin
data=$build/bench-data
fade=$bin/tavirel-fade
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$data"
scratch_base=/dev/shm
[[ -d $scratch_base && -w $scratch_base ]] || scratch_base=${TMPDIR:-/tmp}
out=$(mktemp -d "$scratch_base/tavirel-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

need_tools() {
  for tool; do
    command -v "$tool" >/dev/null || { echo "$me: $tool is needed (scripts/install-deps.sh bench)" >&2; exit 1; }
  done
}

need_programs() {
  for exe; do
    [[ -x $bin/$exe ]] || { echo "$me: $bin/$exe is missing (build with -DBUILD_BENCH=ON)" >&2; exit 1; }
  done
}

# One hyperfine run of the named commands; prints each median with its ratio
# to REFERENCE's (a command's name, or "bare" for the fastest bare_ one).
# WARMUP and RUNS set hyperfine's warm-up and minimum runs (2 and 10), and
# HYPERFINE_ARGS may add options (-N for commands that need no shell).
compare() { # name reference hyperfine-arguments...
  local name=$1 reference=$2
  shift 2
  echo "== $name"
  # shellcheck disable=SC2086
  hyperfine --style basic --warmup "${WARMUP:-2}" --min-runs "${RUNS:-10}" ${HYPERFINE_ARGS:-} --export-json "$out/$name.json" "$@" \
    >"$out/$name.log" || { cat "$out/$name.log"; return 1; }
  "$bench_dir/ratios.py" "$out/$name.json" "$reference"
}

# Peak resident memory of one command, in MiB, under its label.
peak_rss() { # label command...
  local label=$1
  shift
  /usr/bin/time -f %M -o "$out/rss" "$@" >/dev/null 2>&1
  awk -v name="$label" -v kib="$(cat "$out/rss")" 'BEGIN { printf "  %-34s %6.1f\n", name, kib / 1024 }'
}
