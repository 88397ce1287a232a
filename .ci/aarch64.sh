#!/usr/bin/env bash
# Cross-build the engine and its differential tests for 64-bit Arm and run
# them under qemu-user: every Highway target compiled for aarch64 (neon and
# the portable fallback) against the literal loops.  Installs what is
# missing (root, Debian bookworm); a few minutes on 8 cores.
#
#   .ci/aarch64.sh [build directory]     (default build-aarch64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-aarch64}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

# The cross compiler, qemu-user and the arm64 libraries (scripts/packages.sh
# names them).
scripts/packages.sh aarch64

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRANKPAIR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target test_kernels test_engine rankpair

# Each test in its own emulated process (one long-lived process slows down
# under qemu as it maps and unmaps the engine's buffers).  Death tests are
# left out: Google Test re-runs the binary for them, which qemu-user cannot
# do without binfmt_misc.  Idle OpenMP threads sleep instead of spinning on
# emulated cores.  A test runs up to 5 threads: few tests at once, so that
# the threads that wait for one another's output (by yielding) find a core,
# and a time limit, so that an overloaded machine fails the run instead of
# hanging it.
export OMP_WAIT_POLICY=passive
ctest --test-dir "$build" -j "$(( jobs / 3 > 0 ? jobs / 3 : 1 ))" --timeout 600 --output-on-failure \
  -R '^(Kernel|Engine|Matrices|Shapes)' -E 'DeathTest'

# The program itself, on each target, against a native build's bytes
# (RANKPAIR_NATIVE, default build/rankpair) when there is one.
native=${RANKPAIR_NATIVE:-build/rankpair}
run() { "$@" -g examples/random_groups.txt -m examples/random_matrix.tab -a "$a" | sha256sum; }
for simd in neon scalar; do
  for a in fp md dd mdd; do
    got=$(RANKPAIR_SIMD=$simd run qemu-aarch64 "$build/rankpair")
    if [ -x "$native" ]; then
      [ "$got" = "$(run "$native")" ] || { echo "aarch64 $simd $a: output differs from $native" >&2; exit 1; }
      echo "aarch64 $simd $a: same bytes as $native"
    else
      echo "aarch64 $simd $a: ${got%% *}"
    fi
  done
done
