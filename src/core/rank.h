// Ranks within one sample: 1 = the lowest value, tied values share the
// smallest rank of their run (R's rank(ties.method = "min")).  The one
// ranking algorithm: rankpair-kit prep and the library's rank_matrix both
// call it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rp {

// Working memory of rank_min, kept by a thread from one column to the next.
struct rank_scratch_t {
    std::vector<uint64_t> key[2];
    std::vector<uint32_t> idx[2];
};

// Ranks the n values of one column (contiguous) into out[0..n).  Values are
// compared as doubles: -0 equals 0.  No NaN may occur.
void rank_min(const double *values, size_t n, uint32_t *out, rank_scratch_t &scratch);

} // namespace rp
