#!/usr/bin/env bash
# Fuzzes every target of a fuzz build for a while, starting from the committed
# corpus; new inputs go to fuzz/corpus-work/ (not committed).
set -euo pipefail
build=${1:-build-fuzz}
secs=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  mkdir -p "$here/corpus-work/$name"
  echo "== $name (${secs}s)"
  "$f" -max_total_time="$secs" "$here/corpus-work/$name" "$here/corpus/$name"
done
