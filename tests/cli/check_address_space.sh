#!/usr/bin/env bash
# Many threads under an address-space limit (ulimit -v, as a batch system
# sets it): the programs reserve what a run needs, so 16 threads run in
# 256 MB of address space where each thread's own malloc arena and 8 MB
# stack would need more than a gigabyte.
#
#   check_address_space.sh BINDIR WORKDIR
set -euo pipefail
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() { echo "check_address_space: $*" >&2; exit 1; }

# 600 rows of 40 columns in 20 groups of 2, and the same as a named table.
printf '2 %.0s' $(seq 20) > groups.txt
echo >> groups.txt
awk 'BEGIN { srand(3); for (r = 0; r < 600; r++) { for (c = 0; c < 40; c++)
       printf "%s%.4f", c ? "\t" : "", (int(rand() * 9999) + 1) / 10000; print "" } }' > matrix.tab
awk 'BEGIN { printf "gene"; for (c = 0; c < 40; c++) printf "\ts%d", c; print "" }
     { printf "g%d\t%s\n", NR, $0 }' matrix.tab > table.tsv
awk 'BEGIN { print "sample\tgroup"; for (c = 0; c < 40; c++) printf "s%d\tt%d\n", c, int(c / 2) }' > sheet.tsv

limit=262144
export OMP_NUM_THREADS=16
unset MALLOC_ARENA_MAX OMP_STACKSIZE GOMP_STACKSIZE GLIBC_TUNABLES
for a in fp md dd mdd; do
  "$bin/rankpair" -g groups.txt -m matrix.tab -a $a > free.out
  ( ulimit -v $limit; "$bin/rankpair" -g groups.txt -m matrix.tab -a $a > limited.out 2> limited.err ) ||
    fail "$a at 16 threads under ulimit -v $limit: status $?: $(head -c 300 limited.err)"
  cmp -s free.out limited.out || fail "$a: output differs under the limit"
done
( ulimit -v $limit; "$bin/rankpair-kit" prep table.tsv -s sheet.tsv --group-column group -o prep -t 16 > prep.out 2>&1 ) ||
  fail "prep at 16 threads under ulimit -v $limit: $(head -c 300 prep.out)"
( ulimit -v $limit; "$bin/rankpair-kit" reversals -d prep --top 5 -t 16 > rev.out 2>&1 ) ||
  fail "reversals at 16 threads under ulimit -v $limit: $(head -c 300 rev.out)"
echo "check_address_space: ok"
