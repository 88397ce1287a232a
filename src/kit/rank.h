// Ranks within each sample: 1 = lowest value, tied values share the
// smallest rank of their run (R's rank(ties.method = "min")).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rank.h"

namespace rp::kit {

// One column's ranks: the algorithm every ranking shares (core/rank.h).
using rp::rank_min;
using rp::rank_scratch_t;

// Ranks every column of a rows x cols row-major matrix, in parallel over
// blocks of columns, into a rows x cols row-major matrix of ranks.
void rank_columns(const double *values, size_t rows, size_t cols, uint32_t *ranks);

} // namespace rp::kit
