#!/usr/bin/env bash
# The engine's differential tests and the library's calls (two at once from
# two threads, a cancel, sinks that stop) under ThreadSanitizer: clang++,
# LLVM's OpenMP runtime, and its libarcher tool, which tells
# ThreadSanitizer about OpenMP's barriers and locks.  Any report fails the
# run.
#
#   tests/tsan.sh [build dir]        (default build-tsan; JOBS=N builds and runs N at a time)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
archer=$(ls /usr/lib/llvm-*/lib/libarcher.so 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$archer" ]; then
  echo "tests/tsan.sh: libarcher.so not found (Debian: libomp-dev)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANKPAIR_TSAN=ON \
  -DRANKPAIR_BENCH=OFF >/dev/null
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs" --target test_engine test_work_split test_reversals test_api test_rank test_significance
export OMP_TOOL_LIBRARIES=$archer
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:ignore_noninstrumented_modules=1"
ctest --test-dir "$build" -R '^(Engine|Matrices|Shapes|EachReversal|Concurrency|Cancel|Sinks|OutOfMemory|Streams|RankMatrix|Permutations\.|Relaxed\.(SameAtAnyThreadCount|RefusesBadArguments|UnreachableGroups))' \
  -j "$jobs" --output-on-failure
