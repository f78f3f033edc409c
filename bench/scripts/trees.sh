#!/usr/bin/env bash
# Whole-tree benchmarks on two trees made once and kept under
# ${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}: "small" (100,000 files of 4 KiB) and
# "medium" (2,000 files of 1 MiB). For each tree it measures, with hyperfine,
# the read floor (two threads reading every file and discarding it) and b3sum
# over the same files with two processes, and prints medians.
#   bench/scripts/trees.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live), DORVEX_BENCH_RUNS
# (timed runs per measurement, default 5), DORVEX_BENCH_TREES (default
# "small medium").
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-5}
trees=${DORVEX_BENCH_TREES:-small medium}
make_tree=$build/bench/make_tree_tool
read_floor=$build/bench/read_floor_tool
for tool in "$make_tree" "$read_floor"; do
  [ -x "$tool" ] || { echo "trees.sh: $tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "trees.sh: hyperfine is missing (scripts/deps.sh)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "trees.sh: b3sum is missing (scripts/deps.sh)" >&2; exit 1; }
mkdir -p "$bench_dir"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

ensure_tree() {  # NAME -> the tree's path, made when missing
  local tree=$bench_dir/$1
  [ -d "$tree" ] || "$make_tree" "$1" "$tree" >&2
  echo "$tree"
}

# Pages left unused for about a minute are evicted on the shared machines, so
# every timed run is preceded by a read of the whole tree.
warm_cmd() { printf '%q %q >/dev/null' "$read_floor" "$1"; }

# Tree size as "FILES BYTES".
tree_size() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d %d\n", NR, s }'; }

median_of() { sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$1" | head -n1; }

# measure TREE LABEL COMMAND: times COMMAND (a shell command) over a warm
# TREE and prints its median with files/s and MB/s. The median in seconds is
# also left in $results/LABEL for comparisons.
measure() {
  local tree=$1 label=$2 cmd=$3 json median files bytes
  json=$results/$(echo "$label" | tr -c 'A-Za-z0-9\n' '_').json
  hyperfine --style none --runs "$runs" --prepare "$(warm_cmd "$tree")" \
    --export-json "$json" "$cmd" >/dev/null
  median=$(median_of "$json")
  read -r files bytes <<<"$(tree_size "$tree")"
  echo "$median" >"${json%.json}.median"
  awk -v l="$label" -v m="$median" -v f="$files" -v b="$bytes" 'BEGIN {
    printf "  %-34s median %8.3f s  %9.0f files/s  %8.1f MB/s\n", l, m, f / m, b / m / 1e6 }'
}

median_seconds() { cat "$results/$(echo "$1" | tr -c 'A-Za-z0-9\n' '_').median"; }

# ratio LABEL REFERENCE: how many times longer LABEL took than REFERENCE.
ratio() {
  awk -v a="$(median_seconds "$1")" -v b="$(median_seconds "$2")" -v l="$1" -v r="$2" \
    'BEGIN { printf "  %s / %s: %.2f\n", l, r, a / b }'
}

# Hooks for the checker itself. Each gets the tree's path and its name, and
# calls `measure` like the reference measurements below, for example:
#   measure "$1" "$2: dorvex -u" "$build/dorvex -q -u '$1'"
# (an update run must start from a tree without indexes: remove them in the
# command or measure the verify run on a tree indexed beforehand).
measure_engine_alone() {  # the engine walking and hashing, without the front end
  :
}
measure_dorvex_run() {  # a whole dorvex run, front end included
  :
}

for name in $trees; do
  tree=$(ensure_tree "$name")
  read -r files bytes <<<"$(tree_size "$tree")"
  echo "tree $name: $files files, $((bytes / 1000000)) MB ($tree); $runs runs each, warm cache"
  measure "$tree" "$name: read floor (2 threads)" "$(printf '%q %q >/dev/null' "$read_floor" "$tree")"
  measure "$tree" "$name: b3sum (xargs -P2)" \
    "find $(printf '%q' "$tree") -type f -print0 | xargs -0 -P2 b3sum >/dev/null"
  ratio "$name: b3sum (xargs -P2)" "$name: read floor (2 threads)"
  measure_engine_alone "$tree" "$name"
  measure_dorvex_run "$tree" "$name"
done
