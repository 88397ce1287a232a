// The analysis programs' text: one writer per analysis over the engine's
// values, each writing exactly the bytes of its literal counterpart in
// src/reference, for any number of threads.  A run that fails ends the
// process as the programs always have (cli/fail.h).  With opt.part (the
// MPI programs) each writes the part's share as part_t describes.
#pragma once
#include <cstdio>
#include "engine/engine.h"

namespace rp::engine {

void deltadelta_by_row_pairs(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out);
void gene_participation(const rank_matrix_t *m, const options_t &opt, FILE *out);
void gene_pair_portrait(const rank_matrix_t *m, const options_t &opt, const char *analysis, FILE *out);
void count_fixed_pairs_by_column_group(const rank_matrix_t *m, const options_t &opt, FILE *out);
void delta_by_column_group(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out);

struct control_t;
// A run that failed ends the process the way the programs always have
// ("out of memory: cannot allocate ..." and status 255); nothing when it
// did not fail.
void _stop_on_failure(const control_t &c);

} // namespace rp::engine
