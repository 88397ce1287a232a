#!/usr/bin/env bash
# Rewrites the golden files under tests/golden/expected/ from the programs in
# a build directory (default: build), then compares them once more.
#   tests/golden/regenerate.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target test_golden rankpair rankpair0 rankpair_rt rankpair_demo -j 8
RANKPAIR_REGENERATE_GOLDEN=1 ctest --test-dir "$build" -R '^Cases/golden' --output-on-failure -j 8
ctest --test-dir "$build" -R golden --output-on-failure -j 8
git status --short tests/golden/expected
