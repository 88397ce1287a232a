#!/usr/bin/env bash
# check_install.sh CMAKE BUILD_DIR PREFIX SOURCE_DIR PROGRAM...
#
# Installs BUILD_DIR into the empty PREFIX and checks the tree users get:
# every PROGRAM in bin/, its manual page in share/man/man1/ (rendered without
# a warning when $GROFF names groff), the README and the examples in
# share/doc/rankpair/; then runs the installed programs on the installed
# examples and compares their output, byte for byte, with the build tree's
# programs on the source tree's examples.
set -uo pipefail
cmake=$1 build=$2 prefix=$3 src=$4
shift 4
programs=("$@")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$prefix"
mkdir -p "$prefix" || exit 1
build=$(cd "$build" && pwd) src=$(cd "$src" && pwd) prefix=$(cd "$prefix" && pwd) || exit 1
if ! out=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
  echo "$out"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi

man1=$prefix/share/man/man1
doc=$prefix/share/doc/rankpair
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
  [ -f "$man1/$p.1" ] || fail "share/man/man1/$p.1 is not installed"
done
cmp -s "$src/README.md" "$doc/README.md" || fail "share/doc/rankpair/README.md is not the README"
diff -r "$src/examples" "$doc/examples" >/dev/null || fail "share/doc/rankpair/examples/ is not the examples folder"

# Pages render as man finds them: from share/man, where the one-line pages
# that include another (.so man1/rankpair.1) resolve.
if [ -n "${GROFF:-}" ]; then
  for page in "$man1"/*.1; do
    warnings=$(cd "$prefix/share/man" && "$GROFF" -man -ww -z "man1/${page##*/}" 2>&1)
    [ -z "$warnings" ] || fail "${page#"$prefix"/} renders with warnings: $warnings"
    [ -n "$(cd "$prefix/share/man" && "$GROFF" -man -Tutf8 "man1/${page##*/}" 2>/dev/null)" ] \
      || fail "${page#"$prefix"/} renders empty"
  done
fi

# The installed programs, run from the installed examples, against the build
# tree's on the source examples.
same() {
  local program=$1
  shift
  local want got
  want=$(cd "$src/examples" && "$build/$program" "$@" 2>&1; echo "status $?")
  got=$(cd "$doc/examples" && "$prefix/bin/$program" "$@" 2>&1; echo "status $?")
  [ "$want" = "$got" ] || fail "installed $program $* differs from the build tree's"
  case $want in "status 0") fail "$program $* printed nothing" ;; esac
}
has() { case " ${programs[*]} " in *" $1 "*) return 0 ;; esac; return 1; }
has rankpair && same rankpair -g random_groups.txt -m random_matrix.tab -a fp
has rankpair && same rankpair -r -g random_groups.txt -m random_ranks.tab -a 'dd(23,177)'
has rankpair0 && same rankpair0 -g random_groups.txt -m random_matrix.tab -a mdd
has rankpair_rt && same rankpair_rt -t 0.01 -T 0.5 -r -g random_groups.txt -m random_ranks.tab -a md
has rankpair_demo && same rankpair_demo 7
has rankpair-kit && same rankpair-kit --version
# A singleton, without mpirun; under AddressSanitizer without the leak
# check, which OpenMPI's plug-ins cannot pass.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
has rankpair-mpi && same rankpair-mpi -g random_groups.txt -m random_matrix.tab -a fp

[ "$failures" -eq 0 ] || exit 1
echo "installed into $prefix: ${programs[*]}"
