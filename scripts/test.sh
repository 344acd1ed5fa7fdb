#!/usr/bin/env bash
# Builds everything and runs every test: unit, differential, end-to-end, Chromium, the Windows
# executable (PE checks and Wine), the portable code under sanitizers, and each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test windows
jobs=$(nproc)

# The Windows executable first: the Linux test run checks the file and runs it under Wine.
cmake --preset windows
cmake --build --preset windows -j "$jobs"

cmake --preset default
cmake --build --preset default -j "$jobs"
cpack --config build/default/CPackConfig.cmake -B build/default/package >/dev/null
ctest --preset default -LE e2e
# The real engine under Xvfb; one run: a group that fails has found a fault.
ctest --preset default -L e2e

# The portable code again under the address and undefined-behaviour sanitizers.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -L unit -j "$jobs"

# Each fuzz target for a bounded time, from its committed seeds; a crash fails the run.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
fuzz_seconds="${KW_FUZZ_SECONDS:-60}"
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  work=$(mktemp -d)
  echo "fuzzing ${target}_fuzz for ${fuzz_seconds} s"
  "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$corpus" 2>"$work/log" || { tail -50 "$work/log"; exit 1; }
  grep -E "stat::number_of_executed_units" "$work/log" || true
  rm -rf "$work"
done

echo "all test stages passed"
