#!/usr/bin/env bash
# Builds the toolkit and runs every test: once in an optimised build, once
# under AddressSanitizer and UndefinedBehaviorSanitizer.  First the libFuzzer
# targets are compiled with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
IMAGING_NEED_FUZZ_TOOLS=1
source scripts/ensure_tools.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

# The fuzz targets only have to compile here (clang); they are run by hand.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DIMAGING_BUILD_FUZZERS=ON -DIMAGING_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers

# The benchmarks are built with the optimised suite (so they cannot rot), not run.
run_suite build -DCMAKE_BUILD_TYPE=Release -DIMAGING_BUILD_BENCHMARKS=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DIMAGING_SANITIZE=ON
