#!/usr/bin/env bash
# Install what is missing, build and pass the tests: the release build, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the engine's threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
# Tests run side by side: idle OpenMP threads sleep instead of spinning.
export OMP_WAIT_POLICY=passive

# The packages of the build and the tests (scripts/packages.sh names them):
# installed as root, otherwise the one command to run is printed.
scripts/packages.sh build tests kit highway tsan mpi plot browser python r stats

# RANKPAIR_REQUIRE_ALL: a test library that is still missing stops here
# instead of leaving its tests out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DRANKPAIR_REQUIRE_ALL=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

# The Python package, installed by pip into a fresh virtual environment
# that sees the system's packages, and its tests against build/'s programs.
rm -rf build-python
/usr/bin/python3 -m venv --system-site-packages build-python
RANKPAIR_BUILD_JOBS=$jobs build-python/bin/pip install -q --no-build-isolation --no-index ./python
RANKPAIR_BUILD_DIR=$PWD/build build-python/bin/python -m pytest -q python/tests

# The R package: built from r/, checked offline (R CMD check --no-manual),
# its tests comparing every function with the programs just built.
MAKEFLAGS="-j$jobs" r/check.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANKPAIR_SANITIZE=ON -DRANKPAIR_BENCH=OFF \
  -DRANKPAIR_REQUIRE_ALL=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

# The engine's threads under ThreadSanitizer.
tests/tsan.sh build-tsan
