#!/usr/bin/env bash
# The checking engine alone (bench/engine_tool: 5 workers and a thread that
# drains the result queue, no terminal) with BLAKE3 over the benchmark trees
# of trees.sh, page cache warm, against references measured in the same run:
# the read floor (2 threads), bare BLAKE3 (2 threads) and b3sum (xargs -P2).
# Measures verify, an update that writes every index and one that writes
# none, and the peak memory of verify and update runs on the small tree.
#   bench/scripts/engine.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_RUNS (rounds, default 5),
# DORVEX_BENCH_TREES (default "small medium").
#
# The machines are shared and their load drifts over minutes, so the
# commands of one tree are timed in interleaved rounds (each command once
# per round) rather than one after the other: a quiet or busy spell then
# touches every command alike. Each command is preceded by a read of its
# tree, since pages left unused for about a minute are evicted here.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-5}
trees=${DORVEX_BENCH_TREES:-small medium}
tools=$build/bench
for tool in make_tree_tool read_floor_tool blake3_floor_tool engine_tool; do
  [ -x "$tools/$tool" ] || { echo "engine.sh: $tools/$tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
for cmd in b3sum /usr/bin/time; do
  command -v "$cmd" >/dev/null || { echo "engine.sh: $cmd is missing (scripts/deps.sh)" >&2; exit 1; }
done
. "$(dirname "$0")/rounds.sh"

ensure_tree() {  # NAME -> the tree's path, made when missing (as trees.sh does)
  local tree=$bench_dir/$1
  [ -d "$tree" ] || "$tools/make_tree_tool" "$1" "$tree" >&2
  echo "$tree"
}

# The engine writes its indexes into a copy of the tree made of hard links:
# the same file pages, but directories of its own, so the shared tree stays
# free of index files for the other benchmarks.
work_copy() {  # TREE NAME -> the copy's path
  local copy=$bench_dir/engine-$2
  rm -rf "$copy"
  cp -al "$1" "$copy"
  echo "$copy"
}

tree_size() { find "$1" -type f ! -name .dorvex -printf '%s\n' | awk '{ s += $1 } END { printf "%d %d\n", NR, s }'; }

warm() { printf '%q %q >/dev/null' "$tools/read_floor_tool" "$1"; }


peak_memory() {  # MODE COPY: max RSS of one engine run on a warm tree
  [ "$1" = update ] && find "$2" -name .dorvex -delete
  eval "$(warm "$2")"
  local kib
  kib=$(/usr/bin/time -f %M "$tools/engine_tool" "$1" "$2" 2>&1 >/dev/null | tail -n1)
  awk -v k="$kib" -v t="$name $1, peak memory (max RSS)" 'BEGIN { m = k / 1024;
    printf "  %-46s %5.1f MiB  (goal < 32: %s)\n", t, m, m < 32 ? "met" : "MISSED" }'
}

for name in $trees; do
  tree=$(ensure_tree "$name")
  copy=$(work_copy "$tree" "$name")
  copies+=("$copy")
  read -r files bytes <<<"$(tree_size "$tree")"
  engine="$(q "$tools/engine_tool")"
  labels=() prepares=() commands=()
  add "read floor (2 threads)" "$(warm "$tree")" "$(warm "$tree")"
  add "bare BLAKE3 (2 threads)" "$(warm "$tree")" "$(q "$tools/blake3_floor_tool") $(q "$tree") >/dev/null"
  add "b3sum (xargs -P2)" "$(warm "$tree")" "find $(q "$tree") -type f -print0 | xargs -0 -P2 b3sum >/dev/null"
  # Leaves every index in place for the two runs after it.
  add "engine update, every index" "find $(q "$copy") -name .dorvex -delete; $(warm "$copy")" \
    "$engine update $(q "$copy") >/dev/null"
  add "engine verify" "$(warm "$copy")" "$engine verify $(q "$copy") >/dev/null"
  add "engine update, no index" "$(warm "$copy")" "$engine update $(q "$copy") >/dev/null"
  rm -f "$results"/[0-9]*

  echo "engine, tree $name: $files files, $((bytes / 1000000)) MB; median of $runs interleaved rounds, warm cache, blake3, 5 workers"
  run_rounds "$runs"
  report
  if [ "$name" = small ]; then
    goal "small verify / read floor" "engine verify" "read floor (2 threads)" 1.5
    goal "small verify / b3sum (xargs -P2)" "engine verify" "b3sum (xargs -P2)" 1.0
  else
    goal "$name verify / bare BLAKE3 (2 threads)" "engine verify" "bare BLAKE3 (2 threads)" \
      "$(awk 'BEGIN { printf "%.4f", 1 / 0.9 }')"
    ratio "$name verify / read floor" "engine verify" "read floor (2 threads)"
  fi
  goal "$name update writing every index / verify" "engine update, every index" "engine verify" 1.5
  ratio "$name update writing nothing / verify" "engine update, no index" "engine verify"
  if [ "$name" = small ]; then
    peak_memory verify "$copy"
    peak_memory update "$copy"
  fi
done
