#!/usr/bin/env bash
# Whole dorvex verify runs on the small tree (100,000 files of 4 KiB in 1,000
# directories) against the hashing floor, bare BLAKE3 with two threads
# (blake3_floor_tool), timed in the same interleaved rounds; optionally a
# second dorvex binary beside it (before/after a change). Prints medians of
# wall and CPU time (user + system), peak memory, and the ratios to the
# floor, with the goal of at most 1.15 times the floor.
#   bench/scripts/small.sh BUILD_DIR [OTHER_DORVEX]
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_RUNS (rounds, default 7).
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
other=${2:-}
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-7}
tools=$build/bench
for tool in "$tools/make_tree_tool" "$tools/read_floor_tool" "$tools/blake3_floor_tool" "$build/dorvex"; do
  [ -x "$tool" ] || { echo "small.sh: $tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "small.sh: /usr/bin/time is missing (scripts/deps.sh)" >&2; exit 1; }
. "$(dirname "$0")/rounds.sh"

tree=$bench_dir/small
[ -d "$tree" ] || "$tools/make_tree_tool" small "$tree" >&2
# The indexes go into a copy made of hard links (the same file pages,
# directories of its own), so the shared tree stays free of them.
copy=$bench_dir/small-sh-copy
rm -rf "$copy"
cp -al "$tree" "$copy"
copies+=("$copy")
find "$copy" -name .dorvex -delete
"$build/dorvex" -q -u "$copy" >/dev/null
read -r files bytes <<<"$(find "$tree" -type f ! -name .dorvex -printf '%s\n' | awk '{ s += $1 } END { printf "%d %d\n", NR, s }')"

warm="$(q "$tools/read_floor_tool") $(q "$copy") >/dev/null"
add "hashing floor (2 threads)" "$warm" "$(q "$tools/blake3_floor_tool") $(q "$copy") >/dev/null"
add "dorvex verify" "$warm" "$(q "$build/dorvex") -q $(q "$copy") >/dev/null"
[ -n "$other" ] && add "other dorvex verify" "$warm" "$(q "$other") -q $(q "$copy") >/dev/null"

echo "small tree: $files files, $((bytes / 1000000)) MB; median of $runs interleaved rounds, warm cache"
run_rounds "$runs"
report
goal "dorvex verify / hashing floor" "dorvex verify" "hashing floor (2 threads)" 1.15
if [ -n "$other" ]; then
  ratio "other dorvex verify / hashing floor" "other dorvex verify" "hashing floor (2 threads)"
  ratio "dorvex verify / other dorvex verify" "dorvex verify" "other dorvex verify"
fi
eval "$warm"
kib=$(/usr/bin/time -f %M "$build/dorvex" -q "$copy" 2>&1 >/dev/null | tail -n1)
awk -v k="$kib" 'BEGIN { m = k / 1024
  printf "  dorvex verify, peak memory (max RSS) %5.1f MiB  (goal < 32: %s)\n", m, m < 32 ? "met" : "MISSED" }'
