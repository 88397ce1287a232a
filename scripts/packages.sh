#!/usr/bin/env bash
# Every Debian package that rankpair's build, tests, benchmarks and fuzz
# targets use, grouped by purpose.  This is the one list: test.sh, fuzz/run.sh
# and CI all ask it for what they need.
#
#   scripts/packages.sh [GROUP...]          install what is missing (as root with
#                                           apt-get), or print the one command to run
#   scripts/packages.sh --check [GROUP...]  list what is missing; status 1 if anything is
#   scripts/packages.sh --list [GROUP...]   print the package names, one per line
#
# GROUP is one of the names below; without one: build tests kit highway tsan
# mpi plot browser python r stats,
# everything ./test.sh needs.
set -euo pipefail

declare -A RP_PACKAGES=(
  # The programs and the bundled example: a C++20 compiler (OpenMP comes
  # with it) and CMake.
  [build]="g++ cmake make"
  # The test suite: GoogleTest and GoogleMock; groff renders the manual
  # pages in their test.
  [tests]="libgtest-dev libgmock-dev groff-base"
  # Benchmarks: the companion program's benchmark compares with pandas.
  [bench]="python3-pandas"
  # libFuzzer targets (fuzz/run.sh): clang and its sanitizer runtimes.
  [fuzz]="clang libclang-rt-14-dev"
  # The engine under ThreadSanitizer (tests/tsan.sh): clang, and LLVM's
  # OpenMP runtime with its libarcher tool.
  [tsan]="clang libclang-rt-14-dev libomp-dev"
  # The companion program rankpair-kit: its command line, and reading gzip
  # and zstd compressed tables (pkg-config finds libzstd).
  [kit]="libcli11-dev zlib1g-dev libzstd-dev pkg-config"
  # SIMD kernels.
  [highway]="libhwy-dev"
  # The engine cross-built for 64-bit Arm and its tests under qemu-user
  # (.ci/aarch64.sh); the :arm64 packages come from Debian's multiarch.
  [aarch64]="g++-aarch64-linux-gnu qemu-user libhwy-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libgomp1:arm64"
  # The MPI programs (rankpair-mpi, ...) and their tests under mpirun.
  [mpi]="libopenmpi-dev openmpi-bin"
  # rankpair-kit's plots: cairo draws PNG, SVG and PDF; fontconfig finds a
  # font it knows.
  [plot]="libcairo2-dev fonts-dejavu-core"
  # The report's test opens the page in a real browser, headless.
  [browser]="chromium"
  # The Python package (python/): its extension on pybind11, built by pip
  # in a virtual environment (setuptools' wheel builder), the array, table
  # and single-cell packages it takes, its tests and progress bar.
  [python]="python3-dev python3-venv python3-wheel pybind11-dev python3-numpy python3-pandas python3-scipy python3-anndata python3-tqdm python3-pytest"
  # The R package (r/): R with its headers, cpp11 (header-only), tinytest;
  # Matrix for sparse input, SummarizedExperiment and SingleCellExperiment
  # for the tests on experiments.
  [r]="r-base-dev r-cran-cpp11 r-cran-tinytest r-cran-matrix r-bioc-summarizedexperiment r-bioc-singlecellexperiment"
  # The exact tests' check against R (fisher.test, p.adjust, qbinom).
  [stats]="r-base-core"
  # The README's commands in a new Debian root (scripts/fresh_machine.sh).
  [fresh]="mmdebstrap"
)
RP_DEFAULT_GROUPS=(build tests kit highway tsan mpi plot browser python r stats)

die() { echo "scripts/packages.sh: $*" >&2; exit 2; }

rp_check_groups() {
  local g
  for g in "$@"; do
    [ -n "${RP_PACKAGES[$g]+set}" ] || die "unknown group '$g' (groups: build tests bench fuzz tsan kit highway aarch64 mpi plot browser python r stats fresh)"
  done
}

# The package names of the groups, in order, without repeats.
rp_packages() {
  local g p seen=" "
  for g in "$@"; do
    for p in ${RP_PACKAGES[$g]}; do
      case $seen in *" $p "*) ;; *) seen="$seen$p "; echo "$p" ;; esac
    done
  done
}

# The packages of the groups that are not installed for this machine's
# architecture (a copy for another architecture does not count), or for
# the one a name asks for (libhwy-dev:arm64).
rp_missing() {
  local p arch
  for p in $(rp_packages "$@"); do
    case $p in *:*) arch=${p##*:} ;; *) arch=$(dpkg --print-architecture) ;; esac
    dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$p" 2>/dev/null |
      grep -qE "^($arch|all) installed\$" || echo "$p"
  done
}

# Installs the missing packages when it can (root, apt-get); otherwise says
# the one command that does it and returns 1.
rp_install() {
  if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "rankpair needs these Debian packages (or your system's equivalents):" >&2
    echo "  $(rp_packages "$@" | tr '\n' ' ')" >&2
    echo "This is not a Debian or Ubuntu system: check that they are installed." >&2
    return 0
  fi
  local need
  need=$(rp_missing "$@" | tr '\n' ' ')
  need=${need% }
  [ -n "$need" ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "rankpair: missing packages: $need" >&2
    echo "Install them with this command, then run this again:" >&2
    echo "  sudo apt-get install -y --no-install-recommends $need" >&2
    return 1
  fi
  echo "rankpair: installing $need" >&2
  case " $need" in
    *:arm64*) dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
  esac
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
}

main() {
  local mode=install
  case ${1:-} in
    --list) mode=list; shift ;;
    --check) mode=check; shift ;;
    -h | --help) sed -n '2,13s/^# \{0,1\}//p' "$0"; return 0 ;;
    -*) die "unknown option '$1' (see --help)" ;;
  esac
  [ $# -gt 0 ] || set -- "${RP_DEFAULT_GROUPS[@]}"
  rp_check_groups "$@"
  case $mode in
    list) rp_packages "$@" ;;
    check)
      local need
      need=$(rp_missing "$@")
      [ -z "$need" ] || { echo "$need"; return 1; } ;;
    install) rp_install "$@" ;;
  esac
}

# Run as a program; when sourced, only the functions are defined.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
