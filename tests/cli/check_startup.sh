#!/usr/bin/env bash
# check_startup.sh PROGRAM...
#
# libhwy's static initialiser times its clock for milliseconds before main
# unless its call of hwy::platform::TimerResolution binds to the program's
# own stand-in (src/cli/process.cpp).  The dynamic linker's log of each
# program's start says where the call went: nowhere but the program.
set -uo pipefail
failures=0
for program in "$@"; do
  log=$(LD_DEBUG=bindings "$program" 2>&1 >/dev/null)
  calls=$(grep '_ZN3hwy8platform15TimerResolutionEv' <<< "$log")
  [ -n "$calls" ] || continue   # a libhwy that does not call it at start
  stray=$(grep -v " to $program \[" <<< "$calls")
  if [ -n "$stray" ]; then
    echo "FAIL: $(basename "$program"): libhwy's start-up timing runs: $stray"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "startup: libhwy's clock timing replaced in $# programs"
[ "$failures" -eq 0 ]
