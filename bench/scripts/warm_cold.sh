#!/usr/bin/env bash
# Every benchmark tree (small, medium and large: 4 files of 512 MiB in one
# directory), page cache warm and then cold, against references measured in
# the same rounds: the read floor (2 threads), bare BLAKE3 (2 threads) and
# b3sum (one process over the large tree's four files, where it hashes with
# threads and mmap; xargs -P2 over the many files of the others). The engine
# (bench/engine_tool, verify, blake3) runs with 5 workers as dorvex does by
# default, with and without spare workers helping inside a directory, and
# with 16 workers on the small tree.
#   bench/scripts/warm_cold.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_TREES (default "small medium large"),
# DORVEX_BENCH_MODES (default "warm cold"), DORVEX_BENCH_RUNS (warm rounds,
# default 5), DORVEX_BENCH_COLD_RUNS (cold rounds, default 3).
#
# Cold means `sync; echo 3 > /proc/sys/vm/drop_caches` before each timed
# command. That needs root and a writable /proc/sys; the script checks that
# it does evict a file's pages and otherwise skips the cold mode with a
# message. The commands of one tree are timed in interleaved rounds, so that
# load from other work on the shared machine falls on all of them alike.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
trees=${DORVEX_BENCH_TREES:-small medium large}
modes=${DORVEX_BENCH_MODES:-warm cold}
warm_runs=${DORVEX_BENCH_RUNS:-5}
cold_runs=${DORVEX_BENCH_COLD_RUNS:-3}
tools=$build/bench
for tool in make_tree_tool read_floor_tool blake3_floor_tool engine_tool; do
  [ -x "$tools/$tool" ] || { echo "warm_cold.sh: $tools/$tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
command -v b3sum >/dev/null || { echo "warm_cold.sh: b3sum is missing (scripts/deps.sh)" >&2; exit 1; }
. "$(dirname "$0")/rounds.sh"
drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'

# cold_works: dropping the page cache is allowed here and evicts a file that
# was just read (fincore counts its resident pages).
cold_works() {
  local probe=$results/probe pages
  bash -c "$drop_caches" 2>/dev/null || {
    echo "warm_cold.sh: cold mode skipped: cannot write /proc/sys/vm/drop_caches (needs root)"
    return 1
  }
  command -v fincore >/dev/null || {
    echo "warm_cold.sh: cold mode skipped: fincore (util-linux) is missing to check the drop"
    return 1
  }
  head -c 8388608 /dev/urandom >"$probe"
  cat "$probe" >/dev/null
  bash -c "$drop_caches"
  pages=$(fincore --noheadings --output PAGES "$probe" | tr -d ' ')
  [ "$pages" = 0 ] || {
    echo "warm_cold.sh: cold mode skipped: $pages pages of a file stayed cached after the drop"
    return 1
  }
}

ensure_tree() {  # NAME -> the tree's path, made when missing
  local tree=$bench_dir/$1
  [ -d "$tree" ] || "$tools/make_tree_tool" "$1" "$tree" >&2
  echo "$tree"
}

# The engine's indexes go into a copy made of hard links (the same file
# pages, directories of its own), indexed once, so the shared tree stays free
# of index files.
indexed_copy() {  # TREE NAME -> the copy's path
  local copy=$bench_dir/warm-cold-$2
  rm -rf "$copy"
  cp -al "$1" "$copy"
  "$tools/engine_tool" update "$copy" >/dev/null
  echo "$copy"
}

tree_size() { find "$1" -type f ! -name .dorvex -printf '%s\n' | awk '{ s += $1 } END { printf "%d %d\n", NR, s }'; }


engine_label="engine verify, 5 workers"
[[ " $modes " == *" cold "* ]] && ! cold_works && modes=${modes/cold/}

for name in $trees; do
  tree=$(ensure_tree "$name")
  copy=$(indexed_copy "$tree" "$name")
  copies+=("$copy")
  read -r files bytes <<<"$(tree_size "$tree")"
  engine="$(q "$tools/engine_tool") verify $(q "$copy") blake3"
  labels=() prepares=() commands=()
  add "read floor (2 threads)" "" "$(q "$tools/read_floor_tool") $(q "$tree") >/dev/null"
  add "bare BLAKE3 (2 threads)" "" "$(q "$tools/blake3_floor_tool") $(q "$tree") >/dev/null"
  if [ "$name" = large ]; then
    add "b3sum (one process)" "" "find $(q "$tree") -type f -print0 | xargs -0 b3sum >/dev/null"
  else
    add "b3sum (xargs -P2)" "" "find $(q "$tree") -type f -print0 | xargs -0 -P2 b3sum >/dev/null"
  fi
  b3sum_label=${labels[2]}
  add "$engine_label" "" "$engine 5 share >/dev/null"
  add "engine verify, 5 workers, no sharing" "" "$engine 5 noshare >/dev/null"
  [ "$name" = small ] && add "engine verify, 16 workers" "" "$engine 16 share >/dev/null"

  for mode in $modes; do
    rm -f "$results"/[0-9]*
    if [ "$mode" = cold ]; then
      runs=$cold_runs
      prepare=$drop_caches
    else
      runs=$warm_runs
      prepare="$(q "$tools/read_floor_tool") $(q "$copy") >/dev/null"
    fi
    echo "tree $name: $files files, $((bytes / 1000000)) MB; $mode cache; median of $runs interleaved rounds"
    run_rounds "$runs" "$prepare"
    report
    goal "$name $mode: verify / $b3sum_label" "$engine_label" "$b3sum_label" \
      "$([ "$name" = large ] && [ "$mode" = warm ] && echo 1.0)"
    limit=
    [ "$name" = small ] && limit=$([ "$mode" = warm ] && echo 1.25 || echo 0.8)
    goal "$name $mode: verify / read floor (2 threads)" "$engine_label" "read floor (2 threads)" "$limit"
    goal "$name $mode: verify / bare BLAKE3 (2 threads)" "$engine_label" "bare BLAKE3 (2 threads)"
    goal "$name $mode: verify with / without sharing" "$engine_label" \
      "engine verify, 5 workers, no sharing"
    if [ "$name" = small ]; then
      goal "$name $mode: 5 workers / 16 workers" "$engine_label" "engine verify, 16 workers"
    fi
  done
done
