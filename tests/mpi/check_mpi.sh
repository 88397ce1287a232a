#!/usr/bin/env bash
# The MPI programs against the one-process programs: for 1 to 4 ranks (more
# than this machine may have cores: --oversubscribe), every analysis, the
# three rule sets, matrices whose rows do not split evenly and the bladder
# set, on standard output and with -o FILE, the bytes are the same.  Then
# the command line's answers (help, errors) appear once, and faults on one
# rank end the whole job with a non-zero status.
#
#   check_mpi.sh MPIEXEC BINDIR WORKDIR INJECT_LIB [BLADDER_DIR]
set -uo pipefail
mpiexec=$1
bin=$(cd "$2" && pwd)
work=$3
inject=$4
bladder=${5:-}
if ! command -v "$mpiexec" > /dev/null; then
  echo "check_mpi: skipped: no $mpiexec (Debian: openmpi-bin)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cd "$work"

mpi=("$mpiexec" --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && mpi+=(--allow-run-as-root)
export OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive
# Under AddressSanitizer: no leak check (OpenMPI's plug-ins keep what they
# allocate until they are unloaded at exit, where LeakSanitizer can no
# longer name them), and the failure injection preloaded before the runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:verify_asan_link_order=0"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A matrix of R rows in groups SIZES (values in (0, 1], with ties).
matrix() {
  local name=$1 rows=$2 seed=$3; shift 3
  echo "$*" > "$name.groups"
  local cols=0 g
  for g in "$@"; do cols=$((cols + g)); done
  awk -v R="$rows" -v C="$cols" -v S="$seed" 'BEGIN { srand(S); for (r = 0; r < R; r++) {
      for (c = 0; c < C; c++) printf "%s%.3f", c ? "\t" : "", (int(rand() * 40) + 1) / 40; print "" } }' > "$name.tab"
}
matrix odd 157 3 3 5 2 4     # 157 rows: no rank count divides the pairs evenly
matrix two 2 5 2 3           # one row pair
matrix one 1 7 3 2           # no row pair

# same PROGRAM "ARGS" "RANKS" "FILE_RANKS": the one-process program's output
# against standard output for each rank count of RANKS, and the file of -o
# FILE for each of FILE_RANKS.
same() {
  local prog=$1 args=$2 n
  # shellcheck disable=SC2086
  "$bin/$prog" $args > want.out 2> want.err
  local want_status=$?
  for n in $3; do
    # shellcheck disable=SC2086
    "${mpi[@]}" -n "$n" "$bin/$prog-mpi" $args > got.out 2> got.err
    local status=$? tag="$prog $args, $n ranks"
    [ "$status" = "$want_status" ] || fail "$tag: status $status, one process $want_status: $(head -c 300 got.err)"
    cmp -s want.out got.out || fail "$tag: standard output differs: $(cmp want.out got.out 2>&1 | head -1)"
  done
  for n in $4; do
    same_file "$prog" "$args" "$n" "$want_status"
  done
}

same_file() {
  local prog=$1 args=$2 n=$3 want_status=$4 status
  local tag="$prog $args, $n ranks"
  rm -f file.out
  # shellcheck disable=SC2086
  "${mpi[@]}" -n "$n" "$bin/$prog-mpi" $args -o file.out > got.out 2> got.err
  status=$?
  [ "$status" = "$want_status" ] || fail "$tag -o: status $status, one process $want_status: $(head -c 300 got.err)"
  cmp -s want.out file.out || fail "$tag -o: the file differs: $(cmp want.out file.out 2>&1 | head -1)"
  [ -s got.out ] && fail "$tag -o: standard output not empty"
}

# More ranks than row pairs (or rows) leave parts empty.
analyses=(fp md dd "dd -x" mdd "dd(2,5)" "dd -x -s")
for prog in rankpair rankpair0 rankpair_rt; do
  extra=""
  [ $prog = rankpair_rt ] && extra="-t 0.05 -T 0.4"
  for a in "${analyses[@]}"; do
    same $prog "-g odd.groups -m odd.tab $extra -a $a" "1 2 3 4" "2 3"
  done
done
for mat in two one; do
  for a in "${analyses[@]}"; do
    same rankpair0 "-g $mat.groups -m $mat.tab -a $a" "1 3" "4"
  done
done
same rankpair "-g odd.groups -m odd.tab -a fp -D" "2" "2"

# The bladder set: the analyses whose output is small on standard output,
# "dd" and "md" (3.5 and 1.7 GB) into a file.
if [ -n "$bladder" ] && [ -d "$bladder" ]; then
  B="-r -g $bladder/groups.txt -m $bladder/ranks.tab"
  for n in 1 2 3 4; do
    for a in fp mdd; do
      "$bin/rankpair" $B -a $a > want.out
      "${mpi[@]}" -n $n "$bin/rankpair-mpi" $B -a $a > got.out || fail "bladder $a, $n ranks: status $?"
      cmp -s want.out got.out || fail "bladder $a, $n ranks: output differs"
    done
  done
  for a in dd md; do
    "$bin/rankpair" $B -a $a > want.out
    for n in 1 3 4; do
      rm -f file.out
      "${mpi[@]}" -n $n "$bin/rankpair-mpi" $B -a $a -o file.out || fail "bladder $a -o, $n ranks: status $?"
      cmp -s want.out file.out || fail "bladder $a -o, $n ranks: the file differs: $(cmp want.out file.out 2>&1 | head -1)"
    done
    rm -f want.out file.out
  done
else
  echo "check_mpi: the bladder set is not beside the repository; its cases are left out"
fi

# The command line: the help text with the program's name, each message
# once, the one-process status.
"$bin/rankpair" > want.out; want=$?
"${mpi[@]}" -n 3 "$bin/rankpair-mpi" > got.out 2> got.err; status=$?
[ $status = $want ] || fail "help: status $status, want $want"
sed "s|$bin/rankpair-mpi|$bin/rankpair|g" got.out | cmp -s want.out - || fail "help: the text differs beyond the name"

once() {   # once TAG PATTERN STATUS FILE
  local n
  n=$(grep -c -- "$2" "$4")
  [ "$n" = 1 ] || fail "$1: the message appears $n times, not once: $(head -c 400 "$4")"
  [ "$3" != 0 ] || fail "$1: status 0"
}
"${mpi[@]}" -n 3 "$bin/rankpair-mpi" -g odd.groups -m missing.tab -a fp > got.out 2> got.err
once "missing matrix" "'missing.tab' was non-existent" $? got.err
"${mpi[@]}" -n 3 "$bin/rankpair-mpi" -g odd.groups -m odd.tab -a fp -q > got.out 2> got.err
status=$?
[ "$(grep -c "error: unknown option" got.out)" = 1 ] || fail "unknown option: not said once on standard output"
[ $status != 0 ] || fail "unknown option: status 0"
RANKPAIR_SIMD=bogus "${mpi[@]}" -x RANKPAIR_SIMD -n 3 "$bin/rankpair-mpi" -g odd.groups -m odd.tab -a fp > got.out 2> got.err
once "RANKPAIR_SIMD" "RANKPAIR_SIMD=bogus names no instruction set" $? got.err
"${mpi[@]}" -n 3 "$bin/rankpair-mpi" -g odd.groups -m odd.tab -a fp -o no/such/dir/out.txt > got.out 2> got.err
once "unwritable -o" "cannot write 'no/such/dir/out.txt'" $? got.err

# A full disk under -o FILE: the MPI-IO layer may report it only as a short
# write; the job must not end with status 0.  (Several ranks may meet it at
# once and each say so.)
if [ -w /dev/full ]; then
  for n in 1 3; do
    for a in dd md mdd; do
      timeout 60 "${mpi[@]}" -n $n "$bin/rankpair-mpi" -g odd.groups -m odd.tab -a $a -o /dev/full > got.out 2> got.err
      status=$?
      [ $status != 0 ] && [ $status != 124 ] || fail "$a -o /dev/full, $n ranks: status $status"
      grep -q "error writing '/dev/full'" got.err || fail "$a -o /dev/full, $n ranks: no message: $(head -c 300 got.err)"
    done
  done
fi

# Faults on one rank: rank 1 cannot allocate the engine's working memory
# (MPMD launch, the failure injected into rank 1 only); the job ends with
# the message and a non-zero status, and nothing hangs.
for a in dd mdd md fp; do
  timeout 60 "${mpi[@]}" -n 1 "$bin/rankpair-mpi" -g odd.groups -m odd.tab -a $a : \
    -n 2 -x LD_PRELOAD="$inject" -x RP_INJECT=memalign:4096 "$bin/rankpair-mpi" -g odd.groups -m odd.tab -a $a \
    > got.out 2> got.err
  status=$?
  [ $status = 124 ] && fail "$a, allocation failure on ranks 1-2: the job hung"
  [ $status = 0 ] && fail "$a, allocation failure on ranks 1-2: status 0"
  grep -q "out of memory: cannot allocate" got.err || fail "$a, allocation failure: no message: $(head -c 300 got.err)"
done

# A rank killed in the middle: mpirun ends non-zero, never a truncated
# output with status 0.
matrix big 6000 9 8 8
timeout 120 "${mpi[@]}" -n 3 "$bin/rankpair-mpi" -g big.groups -m big.tab -a dd -x > killed.out 2> killed.err &
job=$!
for _ in $(seq 100); do
  [ -s killed.out ] && break
  sleep 0.1
done
victim=$(pgrep -n -f "rankpair-mpi -g big.groups")
[ -n "$victim" ] && kill -9 "$victim"
wait $job
status=$?
[ $status = 0 ] && fail "a killed rank: mpirun ended with status 0"
[ -z "$victim" ] && fail "a killed rank: the job ended before a rank could be killed"
rm -f killed.out big.tab

if [ $failures != 0 ]; then
  echo "check_mpi: $failures failures" >&2
  exit 1
fi
echo "check_mpi: all cases pass"
