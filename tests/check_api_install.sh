#!/usr/bin/env bash
# check_api_install.sh CMAKE BUILD_DIR PREFIX SOURCE_DIR EXPECTED
#
# Installs BUILD_DIR into the empty PREFIX and builds the library's example
# (examples/api) against the installed tree twice: with find_package
# (rankpair::rankpair, static, and rankpair::shared) and with pkg-config
# (rankpair.pc); every build's output must be EXPECTED.
# RP_EXAMPLE_FLAGS: compiler and linker flags the example needs besides
# (the sanitizers' of a sanitized build: its library calls their runtime).
set -uo pipefail
cmake=$1 build=$2 prefix=$3 src=$4 expected=$5
extra=${RP_EXAMPLE_FLAGS:-}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$prefix"
mkdir -p "$prefix" || exit 1
prefix=$(cd "$prefix" && pwd) || exit 1
if ! out=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
  echo "$out"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi
lib=$(dirname "$(find "$prefix" -name librankpair.a | head -n 1)")
[ -f "$prefix/include/rankpair/rankpair.h" ] || fail "include/rankpair/rankpair.h is not installed"
[ -f "$lib/librankpair.a" ] || fail "librankpair.a is not installed"
[ -e "$lib/librankpair.so" ] || fail "librankpair.so is not installed"
[ -f "$lib/pkgconfig/rankpair.pc" ] || fail "pkgconfig/rankpair.pc is not installed"

# find_package against the installed tree only.
ex=$prefix/example-build
if ! out=$("$cmake" -S "$src/examples/api" -B "$ex" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" 2>&1 &&
           "$cmake" --build "$ex" 2>&1); then
  echo "$out"
  fail "the example does not build with find_package(rankpair)"
else
  for program in rankpair_example rankpair_example_shared; do
    got=$("$ex/$program" 2>&1) || fail "$program failed: $got"
    [ "$got" = "$(cat "$expected")" ] || fail "$program printed: $got"
  done
  # ldd's whole output first: under pipefail, grep -q quitting at its match
  # could fail ldd with SIGPIPE, and so the check.
  deps=$(ldd "$ex/rankpair_example_shared")
  grep -qF "$lib/librankpair.so" <<<"$deps" ||
    fail "rankpair_example_shared does not load the installed librankpair.so"
fi

# pkg-config: the flags the .pc file gives, the shared library first.
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$lib/pkgconfig
  flags=$(pkg-config --cflags --libs rankpair) || fail "pkg-config does not know rankpair"
  # shellcheck disable=SC2086
  if c++ -std=c++20 $extra "$src/examples/api/example.cpp" -o "$prefix/example-pc" $flags -Wl,-rpath,"$lib" 2>&1; then
    got=$("$prefix/example-pc" 2>&1) || fail "the pkg-config build failed: $got"
    [ "$got" = "$(cat "$expected")" ] || fail "the pkg-config build printed: $got"
  else
    fail "the example does not build with pkg-config --cflags --libs rankpair"
  fi
  # shellcheck disable=SC2086
  if c++ -std=c++20 $extra "$src/examples/api/example.cpp" -o "$prefix/example-static" $(pkg-config --cflags rankpair) \
       "$lib/librankpair.a" $(pkg-config --libs-only-other --static rankpair) $(pkg-config --libs --static libhwy) 2>&1; then
    got=$("$prefix/example-static" 2>&1) || fail "the static pkg-config build failed: $got"
    [ "$got" = "$(cat "$expected")" ] || fail "the static pkg-config build printed: $got"
  else
    fail "the example does not link the static library with pkg-config --static"
  fi
fi

[ "$failures" -eq 0 ] && echo "library installed and usable: find_package and pkg-config, static and shared"
[ "$failures" -eq 0 ]
