#!/usr/bin/env bash
# Every benchmark tree (small, medium, large: 4 files of 512 MiB in one
# directory, and huge: one file of 2 GiB), page cache warm and then cold,
# against references measured in the same rounds: the read floor (2 threads),
# the hashing floor (bare BLAKE3 in 128 KiB reads, 2 threads sharing the work
# by file, so one thread on the huge tree) and b3sum (one process over the
# large and huge trees' files, where it hashes with threads and mmap; xargs
# -P2 over the many files of the others). The engine (bench/engine_tool,
# verify, blake3) runs with 5 workers as dorvex does by default, with and
# without spare workers helping (other files of a directory, pieces of a big
# file), and with 16 workers on the small tree. The engine's digest of each
# large and huge file is checked against b3sum's first. Ends with one table
# per cache mode: the medians and the ratios the goals are set on.
#   bench/scripts/warm_cold.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live, default
# /tmp/dorvex-bench), DORVEX_BENCH_TREES (default "small medium large huge"),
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
trees=${DORVEX_BENCH_TREES:-small medium large huge}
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

# check_digests COPY: every file's digest in the copy's index (written by the
# engine, which hashes a big file in pieces) is the one b3sum gives.
check_digests() {
  local dir=$1 name want got
  while IFS= read -r -d '' file; do
    name=$(basename "$file")
    want=$(b3sum --no-names "$file")
    got=$(grep -o "\"$name\":{[^}]*}" "$(dirname "$file")/.dorvex" | grep -o '[0-9a-f]\{64\}')
    [ "$got" = "$want" ] || {
      echo "warm_cold.sh: $file: the engine recorded '$got', b3sum gives $want" >&2
      exit 1
    }
  done < <(find "$dir" -type f ! -name '.dorvex*' -print0)
  echo "  digests of $dir checked against b3sum"
}

# One row of the closing table per tree and mode.
table_row() {  # NAME MODE
  awk -v t="$1" -v rf="$(wall "read floor (2 threads)")" -v hf="$(wall "$floor_label")" \
    -v b3="$(wall "$b3sum_label")" -v e="$(wall "$engine_label")" \
    -v n="$(wall "$noshare_label")" 'BEGIN {
    printf "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f |\n",
      t, rf, hf, b3, e, n, e / b3, e / hf, e / n }' >>"$results/table-$2"
}


engine_label="engine verify, 5 workers"
noshare_label="engine verify, 5 workers, no sharing"
floor_label="hashing floor (2 threads)"
[[ " $modes " == *" cold "* ]] && ! cold_works && modes=${modes/cold/}

for name in $trees; do
  tree=$(ensure_tree "$name")
  copy=$(indexed_copy "$tree" "$name")
  copies+=("$copy")
  read -r files bytes <<<"$(tree_size "$tree")"
  engine="$(q "$tools/engine_tool") verify $(q "$copy") blake3"
  labels=() prepares=() commands=()
  add "read floor (2 threads)" "" "$(q "$tools/read_floor_tool") $(q "$tree") >/dev/null"
  add "$floor_label" "" "$(q "$tools/blake3_floor_tool") $(q "$tree") >/dev/null"
  if [ "$name" = large ] || [ "$name" = huge ]; then
    check_digests "$copy"
    add "b3sum (one process)" "" "find $(q "$tree") -type f -print0 | xargs -0 b3sum >/dev/null"
  else
    add "b3sum (xargs -P2)" "" "find $(q "$tree") -type f -print0 | xargs -0 -P2 b3sum >/dev/null"
  fi
  b3sum_label=${labels[2]}
  add "$engine_label" "" "$engine 5 share >/dev/null"
  add "$noshare_label" "" "$engine 5 noshare >/dev/null"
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
    # The goals, warm: huge at most 1.1 times b3sum, large at most 1.0,
    # medium at most 1.0 times b3sum and the hashing floor, small at most
    # 1.15 times the hashing floor.
    limit=
    if [ "$mode" = warm ]; then
      case $name in huge) limit=1.1 ;; large | medium) limit=1.0 ;; esac
    fi
    goal "$name $mode: verify / $b3sum_label" "$engine_label" "$b3sum_label" "$limit"
    goal "$name $mode: verify / read floor (2 threads)" "$engine_label" "read floor (2 threads)"
    limit=
    if [ "$mode" = warm ]; then
      case $name in small) limit=1.15 ;; medium) limit=1.0 ;; esac
    fi
    goal "$name $mode: verify / $floor_label" "$engine_label" "$floor_label" "$limit"
    goal "$name $mode: verify with / without sharing" "$engine_label" "$noshare_label"
    table_row "$name" "$mode"
    if [ "$name" = small ]; then
      goal "$name $mode: 5 workers / 16 workers" "$engine_label" "engine verify, 16 workers"
    fi
  done
done

for mode in $modes; do
  [ -f "$results/table-$mode" ] || continue
  echo
  echo "$mode cache: medians of wall seconds; ratios of medians (with / without sharing: pays below 1)"
  echo "| tree | read floor | hashing floor | b3sum | verify | verify, no sharing | verify / b3sum | verify / hashing floor | with / without sharing |"
  echo "|---|---|---|---|---|---|---|---|---|"
  cat "$results/table-$mode"
done
