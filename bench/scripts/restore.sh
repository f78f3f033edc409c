#!/usr/bin/env bash
# dorvex-restore on the small tree (100,000 files of 4 KiB): 100 damaged files
# in a mirror of a backup that has current indexes. It measures, with
# hyperfine and warm caches, a plain verify of the damaged tree (the
# reference: a restore runs that check first), then restores
#   - from a backup with the same layout (found at the same path),
#   - from a reorganised backup whose indexes are current (found through them,
#     nothing of the backup is read but its indexes),
#   - from a reorganised backup whose indexes are stale for the moved files
#     (those are read and hashed; the others' current entries rule them out),
# each with 100 files damaged again before every run, and prints the medians
# and their ratios to the verify.
#   bench/scripts/restore.sh BUILD_DIR
# Environment: DORVEX_BENCH_DIR (where the trees live), DORVEX_BENCH_RUNS
# (timed runs per measurement, default 5).
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
bench_dir=${DORVEX_BENCH_DIR:-/tmp/dorvex-bench}
runs=${DORVEX_BENCH_RUNS:-5}
dorvex=$build/dorvex
restore=$build/dorvex-restore
make_tree=$build/bench/make_tree_tool
for tool in "$dorvex" "$restore" "$make_tree"; do
  [ -x "$tool" ] || { echo "restore.sh: $tool is missing; build with -DDORVEX_BENCH=ON" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "restore.sh: hyperfine is missing (scripts/deps.sh)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "restore.sh: python3 is missing" >&2; exit 1; }
mkdir -p "$bench_dir"
work=$(mktemp -d "$bench_dir/restore.XXXXXX")
results=$(mktemp -d)
trap 'rm -rf "$work" "$results"' EXIT

small=$bench_dir/small
[ -d "$small" ] || "$make_tree" small "$small" >&2
backup=$work/backup
tree=$work/tree
cp -a "$small" "$backup"
"$dorvex" -q -u "$backup" >/dev/null
cp -a "$backup" "$tree"  # the indexes come along, with the times
# One file in each of 100 directories.
(cd "$tree" && find . -type f ! -name '.*' | sort | awk 'NR % 1000 == 1' | head -n 100) >"$work/damaged"

# Changes a byte in the middle of each listed file and gives it back its time:
# damage as a failing disk leaves it. Before every timed run it damages the
# files again (the run before may have restored them) and reads both trees,
# so that every run starts warm.
cat >"$work/prepare.py" <<'PY'
import json, os, sys
root, listing, warm = sys.argv[1], sys.argv[2], sys.argv[3:]
# The good middle bytes are kept from the first call, so that the files are
# damaged the same way whether or not the run before restored them.
saved = listing + '.good'
good = json.load(open(saved)) if os.path.exists(saved) else {}
for rel in open(listing).read().split():
    path = os.path.join(root, rel)
    st = os.stat(path)
    with open(path, 'r+b') as f:
        f.seek(st.st_size // 2)
        good.setdefault(rel, f.read(1)[0])
        f.seek(st.st_size // 2)
        f.write(bytes([good[rel] ^ 1]))
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
json.dump(good, open(saved, 'w'))
for top in warm:
    for d, _, files in os.walk(top):
        for name in files:
            with open(os.path.join(d, name), 'rb') as f:
                f.read()
PY
damage() { python3 "$work/prepare.py" "$tree" "$work/damaged"; }

median_of() { sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$1" | head -n1; }

# measure LABEL PREPARE COMMAND: the median of COMMAND with PREPARE before each run.
measure() {
  local label=$1 prepare=$2 cmd=$3 json
  json=$results/$(echo "$label" | tr -c 'A-Za-z0-9\n' '_').json
  hyperfine --style none --runs "$runs" --prepare "$prepare" --export-json "$json" "$cmd" \
    >/dev/null
  median_of "$json" >"${json%.json}.median"
  awk -v l="$label" -v m="$(median_of "$json")" 'BEGIN { printf "  %-52s median %8.3f s\n", l, m }'
}
median_seconds() { cat "$results/$(echo "$1" | tr -c 'A-Za-z0-9\n' '_').median"; }
ratio() {
  awk -v a="$(median_seconds "$1")" -v b="$(median_seconds "$2")" -v l="$1" -v r="$2" \
    'BEGIN { printf "  %s / %s: %.2f\n", l, r, a / b }'
}

q() { printf '%q' "$1"; }
prep="python3 $(q "$work/prepare.py") $(q "$tree") $(q "$work/damaged") $(q "$tree") $(q "$backup")"
# A verify exits with 1 on damage; hyperfine must not take that for a failure.
check="$(q "$dorvex") -q $(q "$tree") >/dev/null 2>&1 || true"
run_restore="$(q "$restore") --from $(q "$backup") $(q "$tree") >/dev/null"

echo "restore: 100 damaged of 100,000 files of 4 KiB, backup of 100,000 files; $runs runs each"
damage
out=$("$restore" --from "$backup" "$tree" | tail -n1)
[ "$out" = "100 damaged files: 100 restored, 0 not restored" ] || {
  echo "restore.sh: unexpected result: $out" >&2
  exit 1
}
measure "verify of the damaged tree (dorvex)" "$prep" "$check"
measure "restore, backup with the same layout" "$prep" "$run_restore"
ratio "restore, backup with the same layout" "verify of the damaged tree (dorvex)"

# The damaged files' copies move to another directory of the backup, whose
# index then vouches for them.
mkdir "$backup/moved"
i=0
while read -r rel; do
  mv "$backup/$rel" "$backup/moved/f$i"
  i=$((i + 1))
done <"$work/damaged"
"$dorvex" -q -u "$backup" >/dev/null || true
measure "restore, reorganised backup, current indexes" "$prep" "$run_restore"
ratio "restore, reorganised backup, current indexes" "verify of the damaged tree (dorvex)"

# The moved copies' entries go stale: they are read and hashed.
touch "$backup"/moved/f*
measure "restore, reorganised backup, stale indexes" "$prep" "$run_restore"
ratio "restore, reorganised backup, stale indexes" "verify of the damaged tree (dorvex)"
