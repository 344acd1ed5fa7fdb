#!/usr/bin/env bash
# Builds everything and runs every test: unit, differential, end-to-end, Chromium, Windows, sanitizers, fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j 1

# The portable code again under the address and undefined-behaviour sanitizers.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -L unit -j "$jobs"
