#!/usr/bin/env bash
# Strong scaling of the MPI programs on one machine, measured side by side:
# each analysis by rankpair on T threads, then by rankpair-mpi on 1, 2 and 4
# ranks sharing the same T cores (T/ranks threads each), with the ratio to
# rankpair.  Times are the best of REPEAT runs (the machine is shared).
#
# On the bladder set every analysis; "dd" and "md" write GBs: they are
# timed into a file with -o, and once through rank 0's standard output
# (mpirun forwards it), beside the floor of that path: mpirun forwarding the
# same bytes from cat.  "fp" and "mdd" take a fraction of a second there,
# less than MPI's start-up (the "-D" row: inputs read and checked, nothing
# computed), so they are also timed on a generated 20,000 x 1,000 matrix in
# 10 groups, where the computing dominates.
#
#   bench/bench_mpi.sh [BUILD_DIR] [BLADDER_DIR] [THREADS] [REPEAT]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bladder=${2:-$(dirname "$0")/../../shared/data/bladder}
# The same total on 1, 2 and 4 ranks: a multiple of 4 threads.
T=${3:-$(( $(nproc) >= 4 ? $(nproc) / 4 * 4 : 4 ))}
R=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpi=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && mpi+=(--allow-run-as-root)
export OMP_WAIT_POLICY=passive RANKPAIR_PROGRESS=0

once() {   # once CMD...: wall seconds of CMD, its output into $work/out
  local t0 t1
  # Each run writes into a new file, with the dirty pages of the last one
  # written back first: GBs of text otherwise time the disk's writeback.
  rm -f "$work/out" ${target:+"$target"}
  sync
  t0=$(date +%s.%N)
  "$@" > "$work/out"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
best() {   # best N CMD...: the least of N wall times
  local n=$1 b="" s
  shift
  for _ in $(seq "$n"); do
    s=$(once "$@")
    if [ -z "$b" ] || [ "$(echo "$s < $b" | bc -l)" = 1 ]; then b=$s; fi
  done
  echo "$b"
}
ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }

# row ANALYSIS OUTPUT REPEAT ARGS...: rankpair, then 1, 2 and 4 ranks.
row() {
  local a=$1 o=$2 rep=$3 single n s
  shift 3
  local args=("$@")
  [ "$a" = -D ] || args+=(-a "$a")
  [ "$a" = -D ] && args+=(-D -a fp)
  if [ "$o" = file ]; then
    single=$(target=$work/single.out OMP_NUM_THREADS=$T best "$rep" sh -c '"$0" "$@" > "$W/single.out"' "$build/rankpair" "${args[@]}")
  else
    single=$(W=$work OMP_NUM_THREADS=$T best "$rep" "$build/rankpair" "${args[@]}")
    cp "$work/out" "$work/single.out"
  fi
  printf "%-6s %-8s %10.2f" "$a" "$o" "$single"
  for n in 1 2 4; do
    local margs=("${args[@]}")
    [ "$o" = file ] && margs+=(-o "$work/mpi.out")
    s=$(target=$work/mpi.out best "$rep" "${mpi[@]}" -n $n -x OMP_NUM_THREADS=$((T / n)) "$build/rankpair-mpi" "${margs[@]}")
    [ "$o" = file ] || mv "$work/out" "$work/mpi.out"
    if ! cmp -s "$work/single.out" "$work/mpi.out"; then
      echo; echo "bench_mpi: $a on $n ranks wrote other bytes than rankpair" >&2; exit 1
    fi
    printf " %8.2f (%s)" "$s" "$(ratio "$s" "$single")"
    last=$s
  done
  echo
}
export W=$work

header() {
  printf "%-6s %-8s %10s" analysis output "rankpair s"
  for n in 1 2 4; do printf " %15s" "${n}x$((T / n)) s (x)"; done
  echo
}

B=(-r -g "$bladder/groups.txt" -m "$bladder/ranks.tab")
echo "bladder: 22,283 rows x 57 columns, 7 groups; $T threads in all; best of $R; machine load $(cut -d' ' -f1 /proc/loadavg)"
header
row -D stdout "$R" "${B[@]}"
row fp stdout "$R" "${B[@]}"
row mdd stdout "$R" "${B[@]}"
for a in dd md; do
  row $a file "$R" "${B[@]}"
  row $a stdout 1 "${B[@]}"
  bytes=$(stat -c %s "$work/single.out")
  # cat with the same terminal settings as rank 0 (no output processing).
  floor=$(once "${mpi[@]}" -n 1 sh -c 'stty -opost <&1 2>/dev/null; exec cat "$0"' "$work/single.out")
  printf "       %s: %.0f MB through rank 0's standard output on 4 ranks: %.0f MB/s; mpirun forwarding cat of the same bytes: %.2f s (%.0f MB/s)\n" \
    $a "$(echo "$bytes / 1000000" | bc -l)" "$(echo "$bytes / 1000000 / $last" | bc -l)" \
    "$floor" "$(echo "$bytes / 1000000 / $floor" | bc -l)"
done

# 20,000 x 1,000 raw ranks (uniform, with ties) in 10 groups of 100, as a
# native binary matrix.
rows=20000 cols=1000
perl -e 'srand(7); my ($r, $c) = @ARGV; for (1 .. $r) { print pack("L*", map { 1 + int(rand($r)) } 1 .. $c) }' \
  $rows $cols > "$work/big.bin"
printf '%s\n' "$(printf '100 %.0s' $(seq 10))" > "$work/big.groups"
G=(-r -g "$work/big.groups" -m "$work/big.bin")
echo
echo "generated: 20,000 rows x 1,000 columns, 10 groups; $T threads in all; best of $R"
header
row -D stdout "$R" "${G[@]}"
row fp stdout "$R" "${G[@]}"
row mdd stdout "$R" "${G[@]}"
