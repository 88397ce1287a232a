#!/usr/bin/env bash
# Build the fuzz targets with clang++ in build-fuzz and run each for a
# bounded time on a copy of its seed corpus.
#
#   fuzz/run.sh [seconds per target]     (default 60)
#
# Prints the executions per second and the total executions of each target;
# exits non-zero when a target finds a crash (its reproducer is left in
# build-fuzz/artifacts/) or does not build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*) echo "usage: fuzz/run.sh [seconds per target]" >&2; exit 2 ;;
esac

# clang and its sanitizer runtimes (scripts/packages.sh names them).
scripts/packages.sh fuzz

build=build-fuzz
jobs=$(nproc)
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DRANKPAIR_FUZZ=ON -DRANKPAIR_TESTS=OFF -DRANKPAIR_BENCH=OFF >/dev/null

targets=(fuzz_lexers fuzz_inputs fuzz_engine fuzz_kit)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Engine threads sleep at once when idle instead of spinning between the
# many short analyses of one input.
export OMP_WAIT_POLICY=passive KMP_BLOCKTIME=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

mkdir -p "$build/artifacts"
failed=()
summary=()
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  work=$build/corpus-run/$t
  rm -rf "$work"
  mkdir -p "$work"
  cp "$seeds"/* "$work"/
  log=$build/$t.log
  echo "== $t: ${seconds}s"
  status=0
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$work" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  line=$(printf '%-16s %8s exec/s %10s executions' "$t" "${rate:-?}" "${runs:-?}")
  if [ "$status" -ne 0 ]; then
    line="$line   FAILED (status $status, log $log)"
    failed+=("$t")
    grep -E '^\*\*\*|ERROR|SUMMARY|runtime error' "$log" | head -n 20 || true
  fi
  echo "$line"
  summary+=("$line")
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}; reproducers in $build/artifacts/" >&2
  exit 1
fi
