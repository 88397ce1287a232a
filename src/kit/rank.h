// Ranks within each sample: 1 = lowest value, tied values share the
// smallest rank of their run (R's rank(ties.method = "min")).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rp::kit {

struct rank_scratch_t {
    std::vector<uint64_t> key[2];
    std::vector<uint32_t> idx[2];
};

// Ranks the n values of one column (contiguous) into out[0..n). Values are
// compared as doubles: -0 equals 0. No NaN may occur.
void rank_min(const double *values, size_t n, uint32_t *out, rank_scratch_t &scratch);

// Ranks every column of a rows x cols row-major matrix, in parallel over
// blocks of columns, into a rows x cols row-major matrix of ranks.
void rank_columns(const double *values, size_t rows, size_t cols, uint32_t *ranks);

} // namespace rp::kit
