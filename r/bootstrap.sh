#!/bin/sh
# Copies the library's sources and the bundled example table into the
# package, so that it builds from its own folder (R CMD build r, R CMD
# INSTALL r).  They live once in the repository; the copies are ignored by
# git.  Run again after the library changes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
lib=$here/src/lib

rm -rf "$lib" "$here/inst/extdata"
mkdir -p "$lib/include/rankpair" "$here/inst/extdata"
cp "$root/include/rankpair/"*.h "$lib/include/rankpair/"
# The layers the library is made of: the matrix record and primitives, the
# engine and its public interface (none of which prints or exits).
for layer in core engine; do
  (cd "$root/src" && find "$layer" -name '*.h' -o -name '*.cpp') | while read -r f; do
    mkdir -p "$lib/$(dirname "$f")"
    cp "$root/src/$f" "$lib/$f"
  done
done
# The library's version, as the CMake build defines it.
sed -n 's/^project(rankpair VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt" > "$lib/VERSION"
cp "$root/examples/table/expression.tsv" "$root/examples/table/samples.tsv" "$here/inst/extdata/"
echo "bootstrap.sh: copied $(find "$lib" -name '*.cpp' | wc -l) library sources into $lib"
