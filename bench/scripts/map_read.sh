#!/usr/bin/env bash
# Fetching a big file's bytes for the hash, one thread, the file of the huge
# benchmark tree (one 2 GiB file): reads of 128 KiB (the engine's), of 1 MiB
# and 8 MiB, a mapping with sequential and huge-page advice, and (cold only)
# O_DIRECT reads of 8 MiB; then 128 KiB reads and the mapping with two
# threads, each hashing half the file; page cache warm, then cold. Ratios are
# to the 128 KiB reads of the same rounds and thread count.
#   bench/scripts/map_read.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (default /tmp/dorvex-bench),
# DORVEX_BENCH_MODES (default "warm cold"), DORVEX_BENCH_RUNS (warm rounds,
# default 5), DORVEX_BENCH_COLD_RUNS (cold rounds, default 3). Cold needs
# root (`sync; echo 3 > /proc/sys/vm/drop_caches`) and is skipped otherwise.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
modes=${DORVEX_BENCH_MODES:-warm cold}
warm_runs=${DORVEX_BENCH_RUNS:-5}
cold_runs=${DORVEX_BENCH_COLD_RUNS:-3}
tools=$build/bench
for tool in make_tree_tool map_read_tool; do
  [ -x "$tools/$tool" ] || { echo "map_read.sh: $tools/$tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
. "$(dirname "$0")/rounds.sh"
drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'

tree=$bench_dir/huge
[ -d "$tree" ] || "$tools/make_tree_tool" huge "$tree" >&2
file=$(find "$tree" -type f | head -n 1)
files=1
bytes=$(stat -c %s "$file")
tool="$(q "$tools/map_read_tool") $(q "$file")"

for mode in $modes; do
  labels=() prepares=() commands=()
  for how in read128k read1m read8m mmap; do add "$how" "" "$tool $how >/dev/null"; done
  # Both halves at once, as the engine hashes a big file's pieces.
  for how in read128k mmap; do add "$how, 2 threads" "" "$tool $how 2 >/dev/null"; done
  if [ "$mode" = cold ]; then
    bash -c "$drop_caches" 2>/dev/null || { echo "map_read.sh: cold mode skipped (needs root)"; continue; }
    add direct8m "" "$tool direct8m >/dev/null"
    runs=$cold_runs
    prepare=$drop_caches
  else
    runs=$warm_runs
    prepare="cat $(q "$file") >/dev/null"
  fi
  rm -f "$results"/[0-9]*
  echo "one 2 GiB file, one thread unless said; $mode cache; median of $runs interleaved rounds"
  run_rounds "$runs" "$prepare"
  report
  for how in read1m read8m mmap; do ratio "$mode: $how / read128k" "$how" read128k; done
  [ "$mode" = cold ] && ratio "$mode: direct8m / read128k" direct8m read128k
  ratio "$mode: mmap / read128k, 2 threads" "mmap, 2 threads" "read128k, 2 threads"
done
