#!/bin/sh
# Builds the R package from its own folder, checks it as R CMD check does on
# a machine that reaches no package repository, and so runs its tests.
#
#   r/check.sh [BUILD]    BUILD: a CMake build directory with rankpair,
#                         rankpair0 and rankpair-kit, which the tests compare
#                         with (default: build); without them those tests
#                         are skipped.
#
# Works in build-r/: the tarball, rankpair.Rcheck/ with its logs, an
# empty local repository.  Status 1 on any ERROR or WARNING.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "")
work=$root/build-r
export MAKEFLAGS="${MAKEFLAGS:--j6}"

"$here/bootstrap.sh"
rm -rf "$work"
mkdir -p "$work/repo/src/contrib"
: > "$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(CRAN = 'file://$work/repo'))" > "$work/Rprofile"
cd "$work"

seconds() { date +%s.%N; }
elapsed() { awk "BEGIN { printf \"%.1f\", $2 - $1 }"; }
t0=$(seconds)
R CMD build --no-manual "$here" > build.log 2>&1 || { cat build.log; exit 1; }
t1=$(seconds)
tarball=$(ls rankpair_*.tar.gz)
echo "r/check.sh: R CMD build: $tarball in $(elapsed "$t0" "$t1") s"

# The tests compare with the programs of $build and the data beside the
# repository, when they are there.
[ -n "$build" ] && [ -x "$build/rankpair-kit" ] && export RANKPAIR_BUILD="$build"
[ -d "$root/../shared/data" ] && export RANKPAIR_DATA="$(cd "$root/../shared/data" && pwd)"
status=0
R_PROFILE_USER="$work/Rprofile" _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
  R CMD check --no-manual "$tarball" > check.log 2>&1 || status=$?
t2=$(seconds)
summary=$(grep '^Status:' rankpair.Rcheck/00check.log || echo "Status: none")
echo "r/check.sh: R CMD check --no-manual in $(elapsed "$t1" "$t2") s: $summary"
if [ $status -ne 0 ] || grep -Eq '^Status:.*(ERROR|WARNING)' rankpair.Rcheck/00check.log; then
  grep -E -A25 '(ERROR|WARNING)$' rankpair.Rcheck/00check.log || cat check.log
  [ ! -f rankpair.Rcheck/tests/tinytest.Rout.fail ] || tail -60 rankpair.Rcheck/tests/tinytest.Rout.fail
  exit 1
fi
grep -E -A8 'NOTE$' rankpair.Rcheck/00check.log || true
