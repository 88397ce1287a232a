#!/usr/bin/env bash
# Makes the pictures of docs/img/ from the bladder table: preps it by cancer
# status, finds its strongest reversal, plots that pair's portrait, builds
# the report and takes a screenshot of it in headless Chromium.
#
#   scripts/make_figures.sh [BUILD_DIR [DATA_DIR]]
#
# BUILD_DIR holds the built rankpair-kit (default: build), DATA_DIR the
# shared data sets (default: ../shared/data).  It prints what it ran and how
# long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data=${2:-../shared/data}
kit=$build/rankpair-kit
table=$data/bladder-table
out=docs/img
[ -f "$table/bladder_expr.tsv.gz" ] && [ -f "$table/bladder_samples.tsv" ] ||
  { echo "make_figures.sh: $table/ lacks bladder_expr.tsv.gz or bladder_samples.tsv (the bladder table: README, Real data)" >&2; exit 2; }
[ -x "$kit" ] || { echo "make_figures.sh: no $kit: build first" >&2; exit 2; }
"$kit" plot --help >/dev/null 2>&1 || { echo "make_figures.sh: $kit was built without cairo (plot, report)" >&2; exit 2; }
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "make_figures.sh: chromium is missing: scripts/packages.sh browser" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs a command quietly and says how long it took.
timed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  awk -v a="$t0" -v b="$EPOCHREALTIME" -v c="${1##*/} ${2:-} ${3:-}" 'BEGIN { printf "  %.2f s: %s\n", b - a, c }' >&2
}

dir=$work/bladder
timed "$kit" prep "$table/bladder_expr.tsv.gz" -s "$table/bladder_samples.tsv" --group-column cancer -o "$dir"

# The strongest reversal of all group pairs: the first of each pair's
# strongest, the largest |delta_delta| of them.
read -r gene_a gene_b g1 g2 dd < <("$kit" reversals -d "$dir" --top 1 | tail -n +2 |
  awk -F'\t' '{ d = $7 < 0 ? -$7 : $7; if (d > best) { best = d; line = $1 " " $2 " " $3 " " $4 " " $7 } } END { print line }')
echo "strongest reversal: $gene_a $gene_b between $g1 and $g2, delta-delta $dd" >&2

mkdir -p "$out"
timed "$kit" plot portrait "$gene_a" "$gene_b" -d "$dir" -o "$out/bladder_portrait.png"
timed "$kit" report "$dir" -o "$work/report.html"
timed "$chromium" --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" --hide-scrollbars \
  --screenshot="$out/bladder_report.png" --window-size=1000,1500 "file://$work/report.html"
ls -l "$out"/bladder_portrait.png "$out"/bladder_report.png >&2
