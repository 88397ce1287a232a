#!/usr/bin/env bash
# Strong scaling of the MPI programs on one machine, measured side by side:
# each analysis on the bladder set by rankpair on T threads, then by
# rankpair-mpi on 1, 2 and 4 ranks sharing the same T cores (T/ranks
# threads each), with the ratio to rankpair.  "dd" and "md" write GBs: they
# are timed into a file with -o, and through rank 0's standard output
# (mpirun forwards it), beside the floor of that path: mpirun forwarding the
# same bytes from cat.
#
#   bench/bench_mpi.sh [BUILD_DIR] [BLADDER_DIR] [THREADS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bladder=${2:-$(dirname "$0")/../../shared/data/bladder}
# The same total on 1, 2 and 4 ranks: a multiple of 4 threads.
T=${3:-$(( $(nproc) >= 4 ? $(nproc) / 4 * 4 : 4 ))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpi=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && mpi+=(--allow-run-as-root)
export OMP_WAIT_POLICY=passive
B=(-r -g "$bladder/groups.txt" -m "$bladder/ranks.tab")

seconds() {   # seconds CMD...: wall time of CMD
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }

echo "bladder: 22,283 rows x 57 columns, 7 groups; $T threads in all; machine load $(cut -d' ' -f1 /proc/loadavg)"
printf "%-6s %-8s %10s" analysis output "rankpair s"
for n in 1 2 4; do printf " %14s" "${n}x$((T / n)) s (x)"; done
echo
for a in fp mdd dd md; do
  outs=(stdout)
  [ $a = dd ] || [ $a = md ] && outs=(file stdout)
  for o in "${outs[@]}"; do
    if [ $o = file ]; then
      single=$(OMP_NUM_THREADS=$T seconds sh -c "'$build/rankpair' $(printf "'%s' " "${B[@]}") -a $a > '$work/single.out'")
    else
      single=$(OMP_NUM_THREADS=$T seconds "$build/rankpair" "${B[@]}" -a $a)
    fi
    printf "%-6s %-8s %10.2f" $a $o "$single"
    for n in 1 2 4; do
      args=("${B[@]}" -a $a)
      [ $o = file ] && args+=(-o "$work/mpi.out")
      s=$(seconds "${mpi[@]}" -n $n -x OMP_NUM_THREADS=$((T / n)) "$build/rankpair-mpi" "${args[@]}")
      if [ $o = file ] && ! cmp -s "$work/single.out" "$work/mpi.out"; then
        echo; echo "bench_mpi: $a on $n ranks wrote other bytes than rankpair" >&2; exit 1
      fi
      printf " %8.2f (%s)" "$s" "$(ratio "$s" "$single")"
    done
    echo
    if [ $o = stdout ] && { [ $a = dd ] || [ $a = md ]; }; then
      bytes=$(stat -c %s "$work/single.out")
      floor=$(seconds "${mpi[@]}" -n 1 cat "$work/single.out")
      printf "       %s: %.0f MB through rank 0's standard output; mpirun forwarding cat of the same bytes: %.2f s (%.0f MB/s)\n" \
        $a "$(echo "$bytes / 1000000" | bc -l)" "$floor" "$(echo "$bytes / 1000000 / $floor" | bc -l)"
    fi
  done
done
