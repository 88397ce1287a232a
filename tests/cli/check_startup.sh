#!/usr/bin/env bash
# check_startup.sh PROGRAM... [-- PROGRAM...]
#
# How a program sets up its process (src/cli/process.cpp), for each
# program named; for those before "--" also that OpenMP's threads wait
# passively unless the user chose otherwise.
#
# libhwy's static initialiser times its clock for milliseconds unless its
# call of hwy::platform::TimerResolution binds to the program's own
# stand-in: the dynamic linker's log of the program's start says where the
# call went, nowhere but the program.  The wait policy: libgomp's report of
# its settings (OMP_DISPLAY_ENV=verbose) in the process that runs, the last
# report, gives the spin count it took (0 when passive; libgomp's default
# on one thread, which never waits).
set -uo pipefail
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# spins PROGRAM [VAR=VALUE...]: the spin count libgomp took last.
spins() {
  local program=$1
  shift
  env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "$@" OMP_DISPLAY_ENV=verbose "$program" 2>&1 >/dev/null |
    sed -n "s/^ *GOMP_SPINCOUNT = '\\([0-9]*\\)'.*/\\1/p" | tail -n 1
}

passive=1 n=0
for program in "$@"; do
  if [ "$program" = -- ]; then
    passive=0
    continue
  fi
  n=$((n + 1))
  name=$(basename "$program")
  if [ "$passive" = 1 ]; then
    while read -r expected setting; do
      got=$(spins "$program" $setting)
      [ "$got" = "$expected" ] || fail "$name with ${setting:-no setting}: spin count '$got', not '$expected'"
    done <<'CASES'
0
30000000000 OMP_WAIT_POLICY=active
0 OMP_WAIT_POLICY=passive
1000 GOMP_SPINCOUNT=1000
300000 OMP_NUM_THREADS=1
0 OMP_NUM_THREADS=2
CASES
  fi

  log=$(LD_DEBUG=bindings "$program" 2>&1 >/dev/null)
  calls=$(grep '_ZN3hwy8platform15TimerResolutionEv' <<< "$log")
  [ -n "$calls" ] || continue   # a libhwy that does not call it at start
  stray=$(grep -v " to $program \[" <<< "$calls")
  [ -z "$stray" ] || fail "$name: libhwy's start-up timing runs: $stray"
done
[ "$failures" -eq 0 ] && echo "startup: $n programs: libhwy's clock timing replaced; passive waits by default"
[ "$failures" -eq 0 ]
