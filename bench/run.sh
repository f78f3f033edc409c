#!/usr/bin/env bash
# Runs every benchmark of a bench build: the Google Benchmark programs, then
# the scripts in bench/scripts/ (tree benchmarks with hyperfine and friends).
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
for s in "$here"/scripts/*.sh; do
  [ -x "$s" ] || continue
  echo "== $(basename "$s")"
  "$s" "$build"
done
