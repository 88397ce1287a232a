// The five analyses.  Each reads the matrix, writes its table on `out` and
// frees whatever it allocated.  The functions here are the literal loops,
// kept as the reference the fast engine (engine.h) is held to.
#pragma once
#include <cstdio>
#include "rankmatrix.h"

namespace rp {

// "dd": one line per row pair with its counted reversals (and, with
// emit_all, every delta-delta), then the per-group-pair totals.
void _deltadelta_by_row_pairs(const rank_matrix_t *m, bool emit_all, FILE *out);

// "mdd": the kernel fills the cleared records of fixed row R; the loop prints
// the CO / VA / ID lines of every row, flushing after each row.
void _deltadelta_by_row_pairs_with_row(const rank_matrix_t *m, const int R, stats_t *col_margin);
void _gene_participation(const rank_matrix_t *m, FILE *out);

// "dd(a,b)": parse the analysis string, then the G x G portrait of rows
// ra, rb (0-based).  _portrait_rows is the parse: true with both rows set
// when the portrait is to be drawn; otherwise it has written its message,
// if any, or ended the run for rows outside the matrix.
bool _portrait_rows(const rank_matrix_t *m, const char *analysis, int *ra, int *rb);
void _gene_pair_portrait(const rank_matrix_t *m, const char *analysis, FILE *out);
void _deltadelta_row_pair(const rank_matrix_t *m, int ra, int rb, FILE *out);

// "fp": per group, the row pairs in consistent order beyond RD_THRESHOLD.
void _count_fixed_pairs_by_column_group(const rank_matrix_t *m, FILE *out);

// "md": per group, one bin digit per row pair and the five-bin histogram,
// then (with UNINFORMATIVE_GENES_IDENTIFICATION) the flag line.
char _discretize(float d);
void _delta_by_column_group(const rank_matrix_t *m, bool emit_all, FILE *out);

} // namespace rp
