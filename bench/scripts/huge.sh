#!/usr/bin/env bash
# One huge directory beside the small tree, in the same run: whole dorvex
# runs (front end included, output to /dev/null) on
#   small: 100,000 files of 4 KiB in 1,000 directories (make_tree_tool), and
#   huge:  1,000,000 files of 1 byte in one directory (huge_dir_tool),
# each an update that writes the indexes from none, then a verify. Prints the
# median time, files/s and peak memory (max RSS, /usr/bin/time -f %M) against
# the size of the index files, and the goals: files/s of the huge verify at
# least 0.8 of the small one, peak memory of the huge runs within 3 times
# its index file.
#   bench/scripts/huge.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_HUGE_RUNS (rounds, default 3),
# DORVEX_BENCH_HUGE_FILES (files of the huge directory, default 1000000).
#
# The two trees are timed in interleaved rounds, so that the drifting load of
# a shared machine touches both alike; every run is preceded by a read of its
# tree, since pages left unused for about a minute are evicted here.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_HUGE_RUNS:-3}
huge_files=${DORVEX_BENCH_HUGE_FILES:-1000000}
tools=$build/bench
dorvex=$build/dorvex
for tool in "$tools/make_tree_tool" "$tools/huge_dir_tool" "$tools/read_floor_tool" "$dorvex"; do
  [ -x "$tool" ] || { echo "huge.sh: $tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "huge.sh: /usr/bin/time is missing (scripts/deps.sh)" >&2; exit 1; }
mkdir -p "$bench_dir"
results=$(mktemp -d)
small_copy=$bench_dir/huge-sh-small
cleanup() { rm -rf "$results" "$small_copy"; }
trap cleanup EXIT

# The huge directory belongs to this script alone, so its index may stay in
# it; the small tree is shared, so its indexes go into a copy made of hard
# links (the same file pages, directories of its own).
huge=$bench_dir/huge-$huge_files
if [ ! -d "$huge" ]; then
  start=$(date +%s.%N)
  "$tools/huge_dir_tool" "$huge" "$huge_files" >&2
  awk -v s="$start" -v e="$(date +%s.%N)" -v n="$huge_files" \
    'BEGIN { printf "huge directory of %d files made in %.1f s\n", n, e - s }'
fi
small=$bench_dir/small
[ -d "$small" ] || "$tools/make_tree_tool" small "$small" >&2
rm -rf "$small_copy"
cp -al "$small" "$small_copy"
find "$small_copy" -name .dorvex -delete

count_files() { find "$1" -type f ! -name .dorvex | wc -l; }
index_bytes() { find "$1" -name .dorvex -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# one_run NAME MODE TREE: a warm run; appends "seconds KiB" to $results/NAME-MODE.
one_run() {
  local name=$1 mode=$2 tree=$3 flags=()
  [ "$mode" = update ] && { flags=(-u); find "$tree" -name .dorvex -delete; }
  "$tools/read_floor_tool" "$tree" >/dev/null
  /usr/bin/time -f '%e %M' -o "$results/time" "$dorvex" -q "${flags[@]}" "$tree" >/dev/null 2>"$results/stderr" || {
    echo "huge.sh: dorvex ${flags[*]} $tree failed" >&2
    cat "$results/stderr" >&2
    exit 1
  }
  tail -n1 "$results/time" >>"$results/$name-$mode"
}

median() {  # FILE COLUMN
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for ((round = 0; round < runs; ++round)); do
  for mode in update verify; do
    one_run small "$mode" "$small_copy"
    one_run huge "$mode" "$huge"
  done
done

small_n=$(count_files "$small_copy")
huge_n=$(count_files "$huge")
echo "whole dorvex runs, blake3, 5 workers, warm cache; median of $runs interleaved rounds"
for name in small huge; do
  tree=$small_copy n=$small_n
  [ "$name" = huge ] && tree=$huge n=$huge_n
  idx=$(index_bytes "$tree")
  for mode in update verify; do
    awk -v l="$name $mode" -v s="$(median "$results/$name-$mode" 1)" \
      -v k="$(median "$results/$name-$mode" 2)" -v n="$n" -v i="$idx" 'BEGIN {
      printf "  %-13s %8d files  %7.2f s  %8.0f files/s  peak %7.1f MiB  index %7.1f MiB  peak/index %5.2f\n",
        l, n, s, n / s, k / 1024, i / 1048576, k * 1024 / i }'
  done
done
awk -v hs="$(median "$results/huge-verify" 1)" -v ss="$(median "$results/small-verify" 1)" \
  -v hn="$huge_n" -v sn="$small_n" 'BEGIN { r = (hn / hs) / (sn / ss)
  printf "  huge verify files/s / small verify files/s: %.2f  (goal >= 0.80: %s)\n", r, (r >= 0.8 ? "met" : "MISSED") }'
for mode in update verify; do
  awk -v k="$(median "$results/huge-$mode" 2)" -v i="$(index_bytes "$huge")" -v m="$mode" 'BEGIN {
    r = k * 1024 / i
    printf "  huge %s peak memory / index file: %.2f  (goal <= 3.00: %s)\n", m, r, (r <= 3 ? "met" : "MISSED") }'
done
