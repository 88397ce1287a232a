#!/usr/bin/env bash
# The progress line of long runs: shown on a terminal (a pseudo-terminal
# made by script(1)), never when standard error is a file, and the analysis
# writes the same bytes to standard output either way.
#
#   check_progress.sh BINDIR WORKDIR
set -euo pipefail
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# 4,000 rows of 8 columns in 2 groups: several blocks of work, a fraction of
# a second.
echo "4 4" > groups.txt
awk 'BEGIN { srand(7); for (r = 0; r < 4000; r++) { for (c = 0; c < 8; c++)
       printf "%s%.6f", c ? "\t" : "", (int(rand() * 999) + 1) / 1000; print "" } }' > matrix.tab
fail() { echo "check_progress: $*" >&2; exit 1; }

for a in dd mdd md fp; do
  # Standard error a file: nothing on it, even when asked for at once.
  RANKPAIR_PROGRESS=1 "$bin/rankpair" -g groups.txt -m matrix.tab -a $a > plain.out 2> plain.err
  [ -s plain.err ] && fail "$a: progress written to a file: $(head -c 200 plain.err)"

  # A terminal, asked for at once: the line appears and is erased at the end.
  script -qec "RANKPAIR_PROGRESS=1 '$bin/rankpair' -g groups.txt -m matrix.tab -a $a > tty.out" tty.log > /dev/null
  cmp -s plain.out tty.out || fail "$a: standard output differs under a terminal"
  grep -q "$a: .*% of 8.0 M row pairs" tty.log || fail "$a: no progress line on the terminal: $(cat -v tty.log | head -c 300)"
  grep -q $'\r\033\[K' tty.log || fail "$a: the progress line is not erased"

  # A terminal, a short run: nothing.
  script -qec "'$bin/rankpair' -g groups.txt -m matrix.tab -a $a > short.out" short.log > /dev/null
  cmp -s plain.out short.out || fail "$a: standard output differs under a terminal"
  grep -q "row pairs" short.log && fail "$a: progress shown for a short run"

  # Off.
  script -qec "RANKPAIR_PROGRESS=0 '$bin/rankpair' -g groups.txt -m matrix.tab -a $a > off.out" off.log > /dev/null
  grep -q "row pairs" off.log && fail "$a: progress shown with RANKPAIR_PROGRESS=0"
done
echo "check_progress: ok"
