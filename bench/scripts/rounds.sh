# Timing in interleaved rounds, sourced by the tree benchmarks (not run on
# its own: it is not executable) once they have set $bench_dir. It makes the
# scratch directory $results and removes it, and the work copies listed in
# $copies, on exit; report needs $files and $bytes of the tree.
mkdir -p "$bench_dir"
results=$(mktemp -d)
copies=()
cleanup() {
  rm -rf "$results"
  for c in "${copies[@]}"; do rm -rf "$c"; done
}
trap cleanup EXIT

q() { printf '%q' "$1"; }

# Commands are kept in parallel lists of labels, preparations and commands.
labels=()
prepares=()
commands=()
add() { labels+=("$1"); prepares+=("$2"); commands+=("$3"); }

# run_rounds RUNS [PREPARE]: times every command once per round, after
# PREPARE and its own preparation, so that drifting load touches all alike;
# appends "wall cpu" lines (seconds; cpu = user + system) to $results/<index>.
run_rounds() {
  local round i TIMEFORMAT='%3R %3U %3S'  # milliseconds: real, user, system
  for ((round = 0; round < $1; ++round)); do
    for i in "${!commands[@]}"; do
      bash -c "${2:-}"
      bash -c "${prepares[$i]}"
      { time bash -c "${commands[$i]}" 2>"$results/stderr"; } 2>"$results/time" || {
        echo "$(basename "$0"): failed: ${commands[$i]}" >&2
        cat "$results/stderr" >&2
        exit 1
      }
      awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$results/time" >>"$results/$i"
    done
  done
}

median() {  # FILE COLUMN
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

index_of() {  # LABEL -> its index in the lists
  local i
  for i in "${!labels[@]}"; do [ "${labels[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo "$(basename "$0"): no measurement '$1'" >&2
  exit 1
}
wall() { median "$results/$(index_of "$1")" 1; }
cpu() { median "$results/$(index_of "$1")" 2; }

report() {  # prints every command's medians with files/s and MB/s
  local i
  for i in "${!labels[@]}"; do
    awk -v l="${labels[$i]}" -v m="$(median "$results/$i" 1)" -v c="$(median "$results/$i" 2)" \
      -v f="$files" -v b="$bytes" 'BEGIN {
      printf "  %-36s wall %7.3f s  %8.0f files/s  %7.1f MB/s  cpu %6.3f s\n", l, m, f / m, b / m / 1e6, c }'
  done
}

# goal TEXT A B [LIMIT]: the ratio A/B of median wall times against a limit,
# with the ratio of CPU times beside it (what the wall ratio would be on an
# idle machine where both fill both cores). ratio TEXT A B: the same, no goal.
goal() {
  awk -v t="$1" -v a="$(wall "$2")" -v b="$(wall "$3")" -v ca="$(cpu "$2")" -v cb="$(cpu "$3")" \
    -v lim="${4:-}" 'BEGIN {
    r = a / b; c = ca / cb
    printf "  %-52s wall %5.2f  cpu %5.2f", t, r, c
    if (lim != "") printf "  (goal <= %.2f: %s)", lim, r <= lim ? "met" : "MISSED"
    printf "\n" }'
}
ratio() { goal "$1" "$2" "$3" ""; }
