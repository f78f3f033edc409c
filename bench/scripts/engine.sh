#!/usr/bin/env bash
# The checking engine alone (bench/engine_tool: 5 workers and a thread that
# drains the result queue, no terminal) with BLAKE3 over the benchmark trees
# of trees.sh, page cache warm, against references measured in the same run:
# the read floor (2 threads), bare BLAKE3 (2 threads) and b3sum (xargs -P2).
# Measures verify, an update that writes every index and one that writes
# none, and the peak memory of a verify run on the small tree.
#   bench/scripts/engine.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_RUNS (timed runs each, default 5),
# DORVEX_BENCH_TREES (default "small medium").
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-5}
trees=${DORVEX_BENCH_TREES:-small medium}
tools=$build/bench
for tool in make_tree_tool read_floor_tool blake3_floor_tool engine_tool; do
  [ -x "$tools/$tool" ] || { echo "engine.sh: $tools/$tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
for cmd in hyperfine b3sum /usr/bin/time; do
  command -v "$cmd" >/dev/null || { echo "engine.sh: $cmd is missing (scripts/deps.sh)" >&2; exit 1; }
done
mkdir -p "$bench_dir"
results=$(mktemp -d)
copies=()
cleanup() {
  rm -rf "$results"
  for c in "${copies[@]}"; do rm -rf "$c"; done
}
trap cleanup EXIT

q() { printf '%q' "$1"; }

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

key() { echo "$1" | tr -c 'A-Za-z0-9\n' '_'; }

# Pages left unused for about a minute are evicted on the shared machines, so
# every timed run is preceded by a read of the whole tree.
warm() { printf '%q %q >/dev/null' "$tools/read_floor_tool" "$1"; }

# measure LABEL PREPARE COMMAND: median wall time and mean CPU time (user +
# system) of COMMAND over a warm tree, printed with files/s and MB/s of the
# tree in $files and $bytes, and kept for the ratios below.
measure() {
  local label=$1 prepare=$2 cmd=$3 json median cpu
  json=$results/$(key "$label").json
  hyperfine --style none --runs "$runs" --prepare "$prepare" --export-json "$json" "$cmd" >/dev/null
  median=$(json_number median "$json")
  cpu=$(awk -v u="$(json_number user "$json")" -v s="$(json_number system "$json")" \
    'BEGIN { printf "%.6f", u + s }')
  echo "$median" >"$results/$(key "$label").wall"
  echo "$cpu" >"$results/$(key "$label").cpu"
  awk -v l="$label" -v m="$median" -v c="$cpu" -v f="$files" -v b="$bytes" 'BEGIN {
    printf "  %-36s median %7.3f s  %8.0f files/s  %7.1f MB/s  cpu %6.3f s\n", l, m, f / m, b / m / 1e6, c }'
}

json_number() { sed -n "s/.*\"$1\": *\([0-9.eE+-]*\).*/\1/p" "$2" | head -n1; }

# The machine is shared: a program with more threads gets a larger share of
# a loaded machine, which flatters the 5-worker engine against the 2-thread
# references in wall time. The ratio of CPU times is shown beside it, as
# what the wall ratio would be on an idle machine where both fill both cores.
# goal TEXT A B LIMIT: A/B against a limit on that ratio; ratio TEXT A B: A/B.
goal() {
  awk -v t="$1" -v a="$(cat "$results/$(key "$2").wall")" -v b="$(cat "$results/$(key "$3").wall")" \
    -v ca="$(cat "$results/$(key "$2").cpu")" -v cb="$(cat "$results/$(key "$3").cpu")" -v lim="$4" 'BEGIN {
    r = a / b; c = ca / cb
    printf "  %-50s wall %5.2f  cpu %5.2f", t, r, c
    if (lim != "") printf "  (goal <= %.2f: wall %s, cpu %s)", lim, r <= lim ? "met" : "MISSED", c <= lim ? "met" : "MISSED"
    printf "\n" }'
}
ratio() { goal "$1" "$2" "$3" ""; }

for name in $trees; do
  tree=$(ensure_tree "$name")
  copy=$(work_copy "$tree" "$name")
  copies+=("$copy")
  read -r files bytes <<<"$(tree_size "$tree")"
  echo "engine, tree $name: $files files, $((bytes / 1000000)) MB; $runs runs each, warm cache, blake3, 5 workers"
  engine=$(q "$tools/engine_tool")
  measure "$name: read floor (2 threads)" "$(warm "$tree")" "$(warm "$tree")"
  measure "$name: bare BLAKE3 (2 threads)" "$(warm "$tree")" \
    "$(q "$tools/blake3_floor_tool") $(q "$tree") >/dev/null"
  measure "$name: b3sum (xargs -P2)" "$(warm "$tree")" \
    "find $(q "$tree") -type f -print0 | xargs -0 -P2 b3sum >/dev/null"
  measure "$name: engine update, every index" \
    "find $(q "$copy") -name .dorvex -delete; $(warm "$copy")" \
    "$engine update $(q "$copy") >/dev/null"
  measure "$name: engine verify" "$(warm "$copy")" "$engine verify $(q "$copy") >/dev/null"
  measure "$name: engine update, no index" "$(warm "$copy")" "$engine update $(q "$copy") >/dev/null"

  if [ "$name" = small ]; then
    goal "$name verify / read floor" "$name: engine verify" "$name: read floor (2 threads)" 1.5
    goal "$name verify / b3sum (xargs -P2)" "$name: engine verify" "$name: b3sum (xargs -P2)" 1.0
  else
    goal "$name verify / bare BLAKE3 (2 threads)" "$name: engine verify" \
      "$name: bare BLAKE3 (2 threads)" "$(awk 'BEGIN { printf "%.4f", 1 / 0.9 }')"
    ratio "$name verify / read floor" "$name: engine verify" "$name: read floor (2 threads)"
  fi
  goal "$name update writing every index / verify" "$name: engine update, every index" \
    "$name: engine verify" 1.5
  ratio "$name update writing nothing / verify" "$name: engine update, no index" \
    "$name: engine verify"

  if [ "$name" = small ]; then
    for mode in verify update; do
      [ "$mode" = update ] && find "$copy" -name .dorvex -delete
      eval "$(warm "$copy")"
      peak_kib=$(/usr/bin/time -f %M "$tools/engine_tool" "$mode" "$copy" 2>&1 >/dev/null | tail -n1)
      awk -v k="$peak_kib" -v t="small $mode peak memory (max RSS)" 'BEGIN { m = k / 1024;
        printf "  %-50s %5.1f MiB  (goal < 32: %s)\n", t, m, m < 32 ? "met" : "MISSED" }'
    done
  fi
done
