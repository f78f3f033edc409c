#!/usr/bin/env bash
# The whole dorvex program against the checking engine alone (bench/engine_tool:
# the same 5 workers and a result thread that only counts), verifying the
# small tree of trees.sh (100,000 files of 4 KiB, indexed beforehand), page
# cache warm. dorvex runs in two display modes:
#   Fancy:   on a terminal (script(1) gives it a pseudo-terminal), so it draws
#            the progress line after every status event;
#   Summary: standard output redirected to a file.
# The three commands are timed in turns (engine, Summary, Fancy, engine, ...)
# so that load from other work on the machine falls on all of them alike, and
# the medians are compared. Goals: Fancy at most 10% and Summary at most 5%
# slower than the engine alone. For information, the engine under script(1)
# shows what the terminal relay alone costs.
#   bench/scripts/frontend.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_RUNS (timed rounds, default 9).
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-9}
tools=$build/bench
dorvex=$build/dorvex
for tool in "$tools/make_tree_tool" "$tools/read_floor_tool" "$tools/engine_tool" "$dorvex"; do
  [ -x "$tool" ] || { echo "frontend.sh: $tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
for cmd in hyperfine script; do
  command -v "$cmd" >/dev/null || { echo "frontend.sh: $cmd is missing (scripts/deps.sh)" >&2; exit 1; }
done
mkdir -p "$bench_dir"
results=$(mktemp -d)
copy=$bench_dir/frontend-small
cleanup() { rm -rf "$results" "$copy"; }
trap cleanup EXIT

q() { printf '%q' "$1"; }

# The shared tree stays free of index files for the other benchmarks: the
# indexes go into a copy made of hard links (the same file pages, directories
# of its own), indexed once by the engine.
tree=$bench_dir/small
[ -d "$tree" ] || "$tools/make_tree_tool" small "$tree" >&2
rm -rf "$copy"
cp -al "$tree" "$copy"
"$tools/engine_tool" update "$copy" >/dev/null
read -r files bytes <<<"$(find "$copy" -type f ! -name .dorvex -printf '%s\n' |
  awk '{ s += $1 } END { printf "%d %d\n", NR, s }')"

# Pages left unused for about a minute are evicted on the shared machines, so
# every timed run is preceded by a read of the whole tree.
warm="$(q "$tools/read_floor_tool") $(q "$copy") >/dev/null"
engine="$(q "$tools/engine_tool") verify $(q "$copy") >/dev/null"
summary="$(q "$dorvex") $(q "$copy") >$(q "$results/summary.out")"
fancy="script -qec $(q "$(q "$dorvex") $(q "$copy")") /dev/null >/dev/null"
engine_tty="script -qec $(q "$(q "$tools/engine_tool") verify $(q "$copy")") /dev/null >/dev/null"

# Make sure each mode is what it claims to be before timing it.
eval "$summary"
expected="Processed $files files in readonly mode."
[ "$(cat "$results/summary.out")" = "$expected" ] || {
  echo "frontend.sh: Summary mode printed something else:" >&2
  head -c 2000 "$results/summary.out" >&2
  exit 1
}
script -qec "$(q "$dorvex") $(q "$copy")" "$results/fancy.out" >/dev/null
grep -q $'\x1b\[48;5;240m\x1b\[38;5;255m\[RO:5\]' "$results/fancy.out" &&
  grep -q ' elapsed' "$results/fancy.out" || {
  echo "frontend.sh: dorvex under script(1) did not run in Fancy mode" >&2
  exit 1
}
drawings=$(grep -o $'\x1b\[48;5;240m' "$results/fancy.out" | wc -l)

labels=("engine alone" "dorvex, Summary mode" "dorvex, Fancy mode" "engine under script(1)")
commands=("$engine" "$summary" "$fancy" "$engine_tty")
echo "front end, tree small: $files files, $((bytes / 1000000)) MB; $runs rounds, warm cache," \
  "blake3, 5 workers; one Fancy run drew the progress line $drawings times"
for ((round = 0; round < runs; round++)); do
  hyperfine --style none --runs 1 --prepare "$warm" --export-json "$results/round$round.json" \
    "${commands[@]}" >/dev/null 2>&1
  # The wall-clock and CPU (user + system, the terminal relay included)
  # times of this round, one per command, in command order.
  sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$results/round$round.json" |
    awk -v r="$results" '{ print >> (r "/times" NR) }'
  sed -n 's/.*"\(user\|system\)": *\([0-9.eE+-]*\).*/\2/p' "$results/round$round.json" |
    awk -v r="$results" 'NR % 2 { u = $1; next } { print u + $1 >> (r "/cpu" NR / 2) }'
done

median() { sort -g "$results/$1" | awk '{ v[NR] = $1 } END {
  printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for i in "${!labels[@]}"; do
  m=$(median "times$((i + 1))")
  c=$(median "cpu$((i + 1))")
  echo "$m" >"$results/median$i"
  echo "$c" >"$results/cpu_median$i"
  awk -v l="${labels[$i]}" -v m="$m" -v c="$c" -v f="$files" -v b="$bytes" 'BEGIN {
    printf "  %-24s median %6.3f s  %7.0f files/s  %6.1f MB/s  CPU %6.3f s\n", l, m, f / m, b / m / 1e6, c }'
done

# goal TEXT A B LIMIT: A/B of the medians against a limit on that ratio.
goal() {
  awk -v t="$1" -v a="$(cat "$results/median$2")" -v b="$(cat "$results/median$3")" -v lim="$4" \
    'BEGIN { r = a / b; printf "  %-50s %5.3f  (goal <= %.2f) %s\n", t, r, lim, r <= lim ? "met" : "MISSED" }'
}
# ratio TEXT A B [PREFIX]: A/B of the medians (PREFIX cpu_ for the CPU times).
ratio() {
  awk -v t="$1" -v a="$(cat "$results/${4:-}median$2")" -v b="$(cat "$results/${4:-}median$3")" \
    'BEGIN { printf "  %-50s %5.3f\n", t, a / b }'
}
goal "Fancy / engine alone" 2 0 1.10
goal "Summary / engine alone" 1 0 1.05
ratio "Fancy / engine under script(1)" 2 3
ratio "engine under script(1) / engine alone" 3 0
# CPU time does not depend on how busy the machine is: a steadier view of
# what the front end adds.
ratio "CPU time: Fancy / engine under script(1)" 2 3 cpu_
ratio "CPU time: Summary / engine alone" 1 0 cpu_
