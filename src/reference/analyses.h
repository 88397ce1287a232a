// The five analyses as literal single-threaded loops: the reference the
// fast engine (src/engine) is held to, byte for byte.  Linked by the tests,
// benchmarks and fuzz targets; the programs run the engine.  Each reads the
// matrix, writes its table on `out` and frees whatever it allocated.
#pragma once
#include <cstdio>
#include "core/matrix.h"
#include "core/primitives.h"
#include "core/rules.h"

namespace rp {

// "dd": one line per row pair with its counted reversals (and, with
// emit_all, every delta-delta), then the per-group-pair totals.
void _deltadelta_by_row_pairs(const rank_matrix_t *m, const rules_t &rules, bool emit_all, FILE *out);

// "mdd": the kernel fills the cleared records of fixed row R; the loop prints
// the CO / VA / ID lines of every row, flushing after each row.
void _deltadelta_by_row_pairs_with_row(const rank_matrix_t *m, const rules_t &rules, const int R,
                                       stats_t *col_margin);
void _gene_participation(const rank_matrix_t *m, const rules_t &rules, FILE *out);

// "dd(a,b)": the G x G portrait of rows ra, rb (0-based), and the whole
// analysis: the row numbers read from the analysis string, then the portrait.
void _deltadelta_row_pair(const rank_matrix_t *m, const rules_t &rules, int ra, int rb, FILE *out);
void _gene_pair_portrait(const rank_matrix_t *m, const rules_t &rules, const char *analysis, FILE *out);

// "fp": per group, the row pairs in consistent order beyond RD_THRESHOLD.
void _count_fixed_pairs_by_column_group(const rank_matrix_t *m, const rules_t &rules, FILE *out);

// "md": per group, one bin digit per row pair and the five-bin histogram,
// then (with the flag line in the rules) the row pairs informative in some
// group.
void _delta_by_column_group(const rank_matrix_t *m, const rules_t &rules, bool emit_all, FILE *out);

} // namespace rp
