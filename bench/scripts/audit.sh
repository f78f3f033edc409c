#!/usr/bin/env bash
# dorvex-audit on the small tree of trees.sh (100,000 files of 4 KiB in 1,000
# directories), indexed beforehand, page cache warm:
#   clean:   nothing missing, so the audit only reads indexes and lists
#            directories; against a dorvex verify of the same tree
#            (goal: at most a fifth of it);
#   damaged: 1% of the files deleted and 1% moved to other directories, so
#            the moved files (and only they: in no index) are hashed.
# The commands are timed in turns (verify, clean, damaged, verify, ...) so
# that load from other work on the machine falls on all of them alike.
#   bench/scripts/audit.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_RUNS (timed rounds, default 9).
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-9}
tools=$build/bench
dorvex=$build/dorvex
audit=$build/dorvex-audit
for tool in "$tools/make_tree_tool" "$tools/read_floor_tool" "$dorvex" "$audit"; do
  [ -x "$tool" ] || { echo "audit.sh: $tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "audit.sh: hyperfine is missing (scripts/deps.sh)" >&2; exit 1; }
mkdir -p "$bench_dir"
results=$(mktemp -d)
clean=$bench_dir/audit-clean
damaged=$bench_dir/audit-damaged
cleanup() { rm -rf "$results" "$clean" "$damaged"; }
trap cleanup EXIT

q() { printf '%q' "$1"; }

# The shared tree stays free of index files for the other benchmarks: the
# indexes go into copies made of hard links (the same file pages, directories
# of their own).
tree=$bench_dir/small
[ -d "$tree" ] || "$tools/make_tree_tool" small "$tree" >&2
rm -rf "$clean" "$damaged"
cp -al "$tree" "$clean"
"$dorvex" -q -u "$clean" >/dev/null
cp -al "$clean" "$damaged"
# Every 100th file goes, every 100th file (another one) moves one directory on.
mapfile -t files < <(cd "$damaged" && find . -type f ! -name '.*' | sort)
dirs=$(cd "$damaged" && find . -mindepth 1 -type d | sort)
mapfile -t dirs <<<"$dirs"
deleted=0 moved=0
for ((i = 0; i < ${#files[@]}; i += 100)); do
  rm "$damaged/${files[i]}"
  deleted=$((deleted + 1))
  j=$((i + 50))
  ((j < ${#files[@]})) || continue
  target=${dirs[$(((j / 100 + 1) % ${#dirs[@]}))]}
  mv "$damaged/${files[j]}" "$damaged/$target/moved-$j"
  moved=$((moved + 1))
done

# Make sure each audit reports what it should before timing it.
"$audit" "$clean" >"$results/clean.out" || { echo "audit.sh: clean audit failed:" >&2; tail -2 "$results/clean.out" >&2; exit 1; }
set +e
"$audit" "$damaged" >"$results/damaged.out"
status=$?
set -e
summary=$(tail -1 "$results/damaged.out")
[ $status = 1 ] && [ "$summary" = "Missing: $deleted, moved: $moved, ambiguous: 0, errors: 0" ] || {
  echo "audit.sh: the damaged tree gave status $status and: $summary" >&2
  exit 1
}

warm="$(q "$tools/read_floor_tool") $(q "$clean") >/dev/null"
labels=("dorvex verify" "audit, nothing missing" "audit, 1% deleted 1% moved")
commands=("$(q "$dorvex") -q $(q "$clean") >/dev/null"
  "$(q "$audit") $(q "$clean") >/dev/null"
  "$(q "$audit") $(q "$damaged") >/dev/null || true")
echo "audit, tree small: ${#files[@]} files in ${#dirs[@]} directories; $runs rounds, warm" \
  "cache, blake3, 5 workers; damaged copy: $deleted deleted, $moved moved"
for ((round = 0; round < runs; round++)); do
  hyperfine --style none --runs 1 --prepare "$warm" --export-json "$results/round$round.json" \
    "${commands[@]}" >/dev/null 2>&1
  sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$results/round$round.json" |
    awk -v r="$results" '{ print >> (r "/times" NR) }'
  # CPU time (user + system) does not depend on how busy the machine is.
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
  awk -v l="${labels[$i]}" -v m="$m" -v c="$c" 'BEGIN { printf "  %-30s median %6.3f s  CPU %6.3f s\n", l, m, c }'
done
awk -v a="$(cat "$results/median1")" -v b="$(cat "$results/median0")" 'BEGIN {
  r = a / b; printf "  %-50s %5.3f  (goal <= 0.20) %s\n", "audit, nothing missing / dorvex verify", r,
  r <= 0.20 ? "met" : "MISSED" }'
awk -v a="$(cat "$results/median2")" -v b="$(cat "$results/median0")" 'BEGIN {
  printf "  %-50s %5.3f\n", "audit, 1% deleted 1% moved / dorvex verify", a / b }'
awk -v a="$(cat "$results/cpu_median1")" -v b="$(cat "$results/cpu_median0")" 'BEGIN {
  printf "  %-50s %5.3f\n", "CPU time: audit, nothing missing / dorvex verify", a / b }'
