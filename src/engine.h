// The fast engine: the five analyses on every core, with SIMD across partner
// rows and buffered output.  Each function writes exactly the bytes of its
// literal counterpart in analyses.h, for any number of threads.
#pragma once
#include <cstdio>
#include "rankmatrix.h"

namespace rp::engine {

void deltadelta_by_row_pairs(const rank_matrix_t *m, bool emit_all, FILE *out);
void gene_participation(const rank_matrix_t *m, FILE *out);
void gene_pair_portrait(const rank_matrix_t *m, const char *analysis, FILE *out);
void count_fixed_pairs_by_column_group(const rank_matrix_t *m, FILE *out);
void delta_by_column_group(const rank_matrix_t *m, bool emit_all, FILE *out);

} // namespace rp::engine
