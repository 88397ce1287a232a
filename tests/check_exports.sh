#!/usr/bin/env bash
# check_exports.sh NM LIBRARY INCLUDE_DIR
#
# The shared library's edges.  Its dynamic symbols are the public API
# (every RANKPAIR_API function of INCLUDE_DIR/*.h, under namespace
# rankpair) and what the C++ and OpenMP runtimes need (template code of
# the standard library's headers, named critical sections), nothing of the
# engine's or the core's.  And nothing in it can end the process or write
# to the standard streams: no reference to exit, abort, stdout, stderr or
# the functions that print to them.
set -uo pipefail
nm=$1 lib=$2 include=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

defined=$("$nm" -D -C --defined-only "$lib" | cut -d' ' -f3-) || { echo "FAIL: $nm -D $lib"; exit 1; }
undefined=$("$nm" -D -u "$lib" | awk '{ print $NF }' | sed 's/@.*//') || exit 1

# Exported: the API, the standard library's header code (with a return
# type in front for function templates), OpenMP's critical-section locks,
# a sanitizer's own names in a sanitized build.
allowed='^(rankpair::|([^ (]+ )?(std|__gnu_cxx)::|\.gomp_critical_user_|__(asan|tsan|ubsan|sanitizer))'
stray=$(grep -Ev "$allowed" <<< "$defined")
[ -z "$stray" ] || fail "exported beyond the API: $(head -n 20 <<< "$stray")"
grep -q '^rankpair::version()$' <<< "$defined" || fail "rankpair::version() is not exported"

# Every declaration marked for export is exported.
names=$(sed -n 's/^RANKPAIR_API [^(]*[ *&]\([a-z_][a-z0-9_]*\)(.*/\1/p' "$include"/*.h | sort -u)
[ -n "$names" ] || fail "no RANKPAIR_API declarations found in $include"
for n in $names; do
  grep -q "^rankpair::$n(\|^rankpair::$n\[" <<< "$defined" || fail "rankpair::$n is declared RANKPAIR_API but not exported"
done

# Nothing that ends the process or writes to the standard streams.
for s in exit _exit _Exit quick_exit abort stdout stderr printf vprintf puts putchar perror \
         _ZSt4cout _ZSt4cerr _ZSt4clog; do
  grep -qx "$s" <<< "$undefined" && fail "the library refers to $s"
done

n_api=$(grep -c '^rankpair::' <<< "$defined")
[ "$failures" -eq 0 ] && echo "exports: $n_api functions of namespace rankpair, $(wc -l <<< "$defined") symbols in all"
[ "$failures" -eq 0 ]
